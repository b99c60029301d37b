/*
 * Answers the context-menu file action at once with the shell's not-available error and ignores
 * all three arguments.
 */
#include "lib/desktop_commands.hpp"
#include "shell/not_available.hpp"

namespace corvala::lib {

Task<CommandResult> context_menu_action(std::shared_ptr<shell::AppHandle>, std::string, std::string) {
  co_return std::unexpected(shell::not_available("context_menu_action"));
}

}  // namespace corvala::lib
