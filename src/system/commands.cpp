/*
 * Answers both desktop commands, trigger_screenshot and toggle_clipboard_monitor, with the
 * not-available text, and makes start_clipboard_monitor do nothing.
 */
#include "system/commands.hpp"

#include "shell/not_available.hpp"

namespace corvala::system {

using shell::not_available;

Task<CommandResult> trigger_screenshot(std::shared_ptr<shell::AppHandle>) {
  co_return std::unexpected(not_available("trigger_screenshot"));
}
Task<CommandResult> toggle_clipboard_monitor(std::shared_ptr<shell::AppHandle>, bool) {
  co_return std::unexpected(not_available("toggle_clipboard_monitor"));
}

void start_clipboard_monitor(std::shared_ptr<shell::AppHandle>) {}

}  // namespace corvala::system
