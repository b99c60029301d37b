#include "desktop/clipboard/clipboard_monitor.hpp"
#include "desktop/commands.hpp"

namespace corvala::desktop {

Task<CommandResult> toggle_clipboard_monitor(std::shared_ptr<shell::AppHandle> app, bool enabled) {
  if (enabled) {
    start_clipboard_monitor(std::move(app));
  } else {
    clipboard_monitor().stop();
  }
  co_return json::Record(nullptr);
}

void start_clipboard_monitor(std::shared_ptr<shell::AppHandle> app) { clipboard_monitor().start(std::move(app)); }

}  // namespace corvala::desktop
