#pragma once
// Provider key checks offered to the page.
#include <string>

#include "runtime/task.hpp"
#include "shell/command.hpp"

namespace corvala::llm {

using shell::CommandResult;

Task<CommandResult> validate_api_key(std::string provider, std::string key);
Task<CommandResult> store_validated_api_key(std::string provider, std::string key);

}  // namespace corvala::llm
