#pragma once
// Provider key checks offered to the page.
#include <memory>
#include <string>

#include "runtime/task.hpp"
#include "shell/command.hpp"

namespace corvala::credentials {
class Keychain;
}

namespace corvala::llm {

using shell::CommandResult;

struct ProviderEndpoints;

Task<CommandResult> validate_api_key(std::string provider, std::string key);
Task<CommandResult> store_validated_api_key(std::shared_ptr<credentials::Keychain> keychain, std::string provider,
                                            std::string key);

// The same against chosen endpoints (tests: loopback servers).
Task<CommandResult> validate_api_key(std::string provider, std::string key, ProviderEndpoints endpoints);
Task<CommandResult> store_validated_api_key(std::shared_ptr<credentials::Keychain> keychain, std::string provider,
                                            std::string key, ProviderEndpoints endpoints);

}  // namespace corvala::llm
