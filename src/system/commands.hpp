#pragma once
// Desktop integrations started from the page: screenshots and the clipboard monitor.
#include <memory>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::system {

using shell::CommandResult;

Task<CommandResult> trigger_screenshot(std::shared_ptr<shell::AppHandle> app);
Task<CommandResult> toggle_clipboard_monitor(std::shared_ptr<shell::AppHandle> app, bool enabled);

// Starts the clipboard monitor's loop unless one is running.
void start_clipboard_monitor(std::shared_ptr<shell::AppHandle> app);

}  // namespace corvala::system
