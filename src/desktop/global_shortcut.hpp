#pragma once
// The handler of the two system-wide shortcuts that start-up registers.
#include <memory>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/shortcut.hpp"

namespace corvala::desktop {

// Registered in this order: the first toggles the mini window, the second
// starts an interactive screenshot and toggles the mini window: a shown one is
// hidden before the selection starts, a hidden one is shown once the capture
// has ended (captured, cancelled or failed). A press of the second while its
// capture runs does nothing.
inline constexpr const char* kToggleMiniShortcut = "CmdOrCtrl+Shift+O";
inline constexpr const char* kScreenshotShortcut = "CmdOrCtrl+Shift+S";

// Both shortcuts, parsed once for the process: start-up registers them and the
// handler compares against them. A text that does not parse is fatal.
struct GlobalShortcuts {
  shell::Shortcut toggle_mini;
  shell::Shortcut screenshot;
};
const GlobalShortcuts& global_shortcuts();

// Called by the global-shortcut plugin, on the GUI thread, for every press and
// release of either shortcut: hands it to the runtime and returns at once.
// They are handled one at a time, in the order they came (a toggle asks the
// window's state first: two at once would both see it hidden).
void queue_global_shortcut(std::shared_ptr<shell::AppHandle> app, shell::Shortcut shortcut,
                           shell::ShortcutState state);

// Handles one press or release; releases and other shortcuts do nothing. The
// capture runs as a task of its own, which keeps its own reference to the
// application and queues its end (the outcome's event, the mini window shown).
Task<void> handle_global_shortcut(std::shared_ptr<shell::AppHandle> app, shell::Shortcut shortcut,
                                  shell::ShortcutState state);

}  // namespace corvala::desktop
