/*
 * Answers toggle_clipboard_monitor with the not-available text, and makes start_clipboard_monitor
 * do nothing.
 */
#include "shell/not_available.hpp"
#include "system/commands.hpp"

namespace corvala::system {

Task<CommandResult> toggle_clipboard_monitor(std::shared_ptr<shell::AppHandle>, bool) {
  co_return std::unexpected(shell::not_available("toggle_clipboard_monitor"));
}

void start_clipboard_monitor(std::shared_ptr<shell::AppHandle>) {}

}  // namespace corvala::system
