#pragma once
#include <expected>
#include <memory>
#include <string>

#include "app/commands/command_table.hpp"

#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::app {

// The command handler: answers `greet` on the calling thread and starts every
// other command of the program as a detached task that answers the call once.
// Returns false, leaving `call` untouched, for a name that is not one of the
// program's commands; the shell then answers "Command {} not found".
bool dispatch_command(const std::shared_ptr<shell::AppHandle>& app, shell::Call& call);

// The argument stage of command `id` alone: what its row reads (arguments and
// managed state, in order), the first error or nothing; the command's work
// does not start. For the page-message fuzz target, which must not reach the
// desktop, the network or the keyring.
std::expected<void, std::string> read_command_arguments(const std::shared_ptr<shell::AppHandle>& app, CommandId id,
                                                        const shell::Call& call);

// The shell's answer to a name nobody handles.
std::string command_not_found(std::string_view name);

}  // namespace corvala::app
