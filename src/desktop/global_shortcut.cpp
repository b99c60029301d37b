#include "desktop/global_shortcut.hpp"

#include <fmt/format.h>

#include "desktop/mini_window.hpp"
#include "runtime/fatal.hpp"
#include "desktop/screenshot/screenshot.hpp"

namespace corvala::desktop {
namespace {

shell::Shortcut parse_or_die(const char* text) {
  auto shortcut = shell::parse_shortcut(text);
  if (!shortcut) fatal(fmt::format("valid shortcut: {}", shortcut.error()));
  return *shortcut;
}

// The one parse of the process.
const GlobalShortcuts& registered() {
  static const GlobalShortcuts shortcuts{parse_or_die(kToggleMiniShortcut), parse_or_die(kScreenshotShortcut)};
  return shortcuts;
}

void handle(shell::AppHandle& app, const std::shared_ptr<shell::AppHandle>& owner, const shell::Shortcut& shortcut,
            shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  if (shortcut == registered().toggle_mini) {
    toggle_mini_window(app);
  } else if (shortcut == registered().screenshot) {
    desktop::spawn_capture(owner);
    toggle_mini_window(app);
  }
}

}  // namespace

const GlobalShortcuts& global_shortcuts() { return registered(); }

void handle_global_shortcut(shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
  // The shell's application handle lives until the process ends (its event
  // loop never returns), so the capture may borrow it without owning it.
  std::shared_ptr<shell::AppHandle> borrowed(std::shared_ptr<void>(), &app);
  handle(app, borrowed, shortcut, state);
}

void handle_global_shortcut(const std::shared_ptr<shell::AppHandle>& app, const shell::Shortcut& shortcut,
                            shell::ShortcutState state) {
  handle(*app, app, shortcut, state);
}

}  // namespace corvala::desktop
