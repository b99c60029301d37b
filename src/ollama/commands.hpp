#pragma once
// The local model service's commands.
#include <memory>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::ollama {

class StreamRegistry;

using shell::CommandResult;

Task<CommandResult> ollama_detect();
Task<CommandResult> ollama_list_models();
Task<CommandResult> ollama_start_service();
Task<CommandResult> get_memory_status();
Task<CommandResult> check_memory_warning();
Task<CommandResult> detect_oom_error(std::string error_message);
Task<CommandResult> ollama_generate_stream(std::shared_ptr<shell::AppHandle> app,
                                           std::shared_ptr<StreamRegistry> registry, std::string model,
                                           std::string prompt, std::string request_id);
Task<CommandResult> ollama_cancel_stream(std::shared_ptr<StreamRegistry> registry, std::string request_id);

}  // namespace corvala::ollama
