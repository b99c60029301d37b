#pragma once
// Commands that touch the user's desktop: the context-menu file action,
// screenshots and the clipboard monitor.
#include <memory>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::desktop {

class ClipboardMonitor;

using shell::CommandResult;

Task<CommandResult> context_menu_action(std::shared_ptr<shell::AppHandle> app, std::string file_path,
                                        std::string skill_id);
Task<CommandResult> trigger_screenshot(std::shared_ptr<shell::AppHandle> app);
// Starts or stops the application's clipboard monitor.
Task<CommandResult> toggle_clipboard_monitor(std::shared_ptr<shell::AppHandle> app,
                                             std::shared_ptr<ClipboardMonitor> monitor, bool enabled);

}  // namespace corvala::desktop
