#pragma once
// Key and session commands over the system keyring.
#include <string>

#include "runtime/task.hpp"
#include "shell/command.hpp"

namespace corvala::credentials {

using shell::CommandResult;

Task<CommandResult> store_session(std::string token);
Task<CommandResult> get_session();
Task<CommandResult> clear_session();
Task<CommandResult> store_api_key(std::string provider, std::string key);
Task<CommandResult> get_api_key(std::string provider);
Task<CommandResult> delete_api_key(std::string provider);

}  // namespace corvala::credentials
