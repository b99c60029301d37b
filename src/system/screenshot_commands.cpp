#include "system/commands.hpp"
#include "system/screenshot.hpp"

namespace corvala::system {

// Answers at once: the outcome of the capture reaches the page as an event.
Task<CommandResult> trigger_screenshot(std::shared_ptr<shell::AppHandle> app) {
  spawn_capture(std::move(app));
  co_return json::Record(nullptr);
}

}  // namespace corvala::system
