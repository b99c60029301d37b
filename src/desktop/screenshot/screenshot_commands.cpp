#include "desktop/commands.hpp"
#include "desktop/screenshot/screenshot.hpp"

namespace corvala::desktop {

// Answers at once: the outcome of the capture reaches the page as an event.
Task<CommandResult> trigger_screenshot(std::shared_ptr<shell::AppHandle> app) {
  spawn_capture(std::move(app));
  co_return json::Record(nullptr);
}

}  // namespace corvala::desktop
