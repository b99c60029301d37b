/*
 * Turns the clipboard monitor on or off on request; both ways answer null, also when the monitor
 * was already in that state.
 */
#include "desktop/clipboard/clipboard_monitor.hpp"
#include "desktop/commands.hpp"

namespace corvala::desktop {

Task<CommandResult> toggle_clipboard_monitor(std::shared_ptr<shell::AppHandle> app,
                                             std::shared_ptr<ClipboardMonitor> monitor, bool enabled) {
  if (enabled) {
    monitor->start(std::move(app));
  } else {
    monitor->stop();
  }
  co_return json::Record(nullptr);
}

}  // namespace corvala::desktop
