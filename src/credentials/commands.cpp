#include "credentials/commands.hpp"

#include "shell/not_available.hpp"

namespace corvala::credentials {

using shell::not_available;

Task<CommandResult> store_session(std::string) { co_return std::unexpected(not_available("store_session")); }
Task<CommandResult> get_session() { co_return std::unexpected(not_available("get_session")); }
Task<CommandResult> clear_session() { co_return std::unexpected(not_available("clear_session")); }
Task<CommandResult> store_api_key(std::string, std::string) {
  co_return std::unexpected(not_available("store_api_key"));
}
Task<CommandResult> get_api_key(std::string) { co_return std::unexpected(not_available("get_api_key")); }
Task<CommandResult> delete_api_key(std::string) { co_return std::unexpected(not_available("delete_api_key")); }

}  // namespace corvala::credentials
