#include "llm/commands.hpp"

#include "shell/not_available.hpp"

namespace corvala::llm {

using shell::not_available;

Task<CommandResult> validate_api_key(std::string, std::string) {
  co_return std::unexpected(not_available("validate_api_key"));
}
Task<CommandResult> store_validated_api_key(std::string, std::string) {
  co_return std::unexpected(not_available("store_validated_api_key"));
}

}  // namespace corvala::llm
