#pragma once
// Key and session commands over the system keyring.
#include <memory>
#include <string>

#include "credentials/keychain.hpp"
#include "runtime/task.hpp"
#include "shell/command.hpp"

namespace corvala::credentials {

using shell::CommandResult;

// Each runs over the application's keychain.
Task<CommandResult> store_session(std::shared_ptr<Keychain> keychain, std::string token);
Task<CommandResult> get_session(std::shared_ptr<Keychain> keychain);
Task<CommandResult> clear_session(std::shared_ptr<Keychain> keychain);
Task<CommandResult> store_api_key(std::shared_ptr<Keychain> keychain, std::string provider, std::string key);
Task<CommandResult> get_api_key(std::shared_ptr<Keychain> keychain, std::string provider);
Task<CommandResult> delete_api_key(std::shared_ptr<Keychain> keychain, std::string provider);

}  // namespace corvala::credentials
