#pragma once
// The handler of the two system-wide shortcuts that start-up registers.
#include <memory>

#include "shell/app_handle.hpp"
#include "shell/shortcut.hpp"

namespace corvala::desktop {

// Registered in this order: the first toggles the mini window, the second
// starts an interactive screenshot and then toggles the mini window.
inline constexpr const char* kToggleMiniShortcut = "CmdOrCtrl+Shift+O";
inline constexpr const char* kScreenshotShortcut = "CmdOrCtrl+Shift+S";

// Both shortcuts, parsed once for the process: start-up registers them and the
// handler compares against them. A text that does not parse is fatal.
struct GlobalShortcuts {
  shell::Shortcut toggle_mini;
  shell::Shortcut screenshot;
};
const GlobalShortcuts& global_shortcuts();

// Called by the global-shortcut plugin for every press and release of either
// shortcut; releases and other shortcuts do nothing.
void handle_global_shortcut(shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

// The same, for callers that own the application handle: the capture keeps its
// own reference to it.
void handle_global_shortcut(const std::shared_ptr<shell::AppHandle>& app, const shell::Shortcut& shortcut,
                            shell::ShortcutState state);

}  // namespace corvala::desktop
