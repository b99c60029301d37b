#include "ollama/commands.hpp"

#include "shell/not_available.hpp"

namespace corvala::ollama {

using shell::not_available;

Task<CommandResult> ollama_detect() { co_return std::unexpected(not_available("ollama_detect")); }
Task<CommandResult> ollama_list_models() { co_return std::unexpected(not_available("ollama_list_models")); }
Task<CommandResult> ollama_start_service() { co_return std::unexpected(not_available("ollama_start_service")); }
Task<CommandResult> get_memory_status() { co_return std::unexpected(not_available("get_memory_status")); }
Task<CommandResult> check_memory_warning() { co_return std::unexpected(not_available("check_memory_warning")); }
Task<CommandResult> detect_oom_error(std::string) { co_return std::unexpected(not_available("detect_oom_error")); }
Task<CommandResult> ollama_generate_stream(std::shared_ptr<shell::AppHandle>, std::shared_ptr<StreamRegistry>,
                                           std::string, std::string, std::string) {
  co_return std::unexpected(not_available("ollama_generate_stream"));
}
Task<CommandResult> ollama_cancel_stream(std::shared_ptr<StreamRegistry>, std::string) {
  co_return std::unexpected(not_available("ollama_cancel_stream"));
}

}  // namespace corvala::ollama
