#include "lib/desktop_commands.hpp"
#include "shell/not_available.hpp"

namespace corvala::lib {

Task<CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle>) {
  co_return std::unexpected(shell::not_available("check_for_updates"));
}

}  // namespace corvala::lib
