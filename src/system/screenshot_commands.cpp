#include "shell/not_available.hpp"
#include "system/commands.hpp"

namespace corvala::system {

Task<CommandResult> trigger_screenshot(std::shared_ptr<shell::AppHandle>) {
  co_return std::unexpected(shell::not_available("trigger_screenshot"));
}

}  // namespace corvala::system
