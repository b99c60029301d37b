/*
 * Both shell commands here finish without awaiting anything. Each returns the shell's
 * not-available error, named after the command, and neither reads its arguments.
 */
#include "lib/desktop_commands.hpp"

#include "shell/not_available.hpp"

namespace corvala::lib {

using shell::not_available;

Task<CommandResult> context_menu_action(std::shared_ptr<shell::AppHandle>, std::string, std::string) {
  co_return std::unexpected(not_available("context_menu_action"));
}

Task<CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle>) {
  co_return std::unexpected(not_available("check_for_updates"));
}

}  // namespace corvala::lib
