/*
 * Holds the mini window's settings and the operations on it. Each operation finds the window again
 * by its fixed label through the application handle and keeps no reference to it. The toggle asks
 * mini_window_shown and then either hides the window or calls show_mini_window, which creates the
 * window first when it is missing.
 */
#include "desktop/mini_window.hpp"

#include <cstdio>

namespace corvala::desktop {

shell::WindowSettings mini_window_settings() {
  shell::WindowSettings settings;
  settings.label = kMiniWindowLabel;
  settings.page = "index.html?mini=1";
  settings.title = "Corvala";
  settings.width = 500;
  settings.height = 400;
  settings.min_width = 380;
  settings.min_height = 280;
  settings.resizable = true;
  // Created hidden, the window appears only through show_mini_window.
  settings.visible = false;
  settings.decorations = true;
  settings.centered = true;
  settings.hide_on_escape = true;
  return settings;
}

Task<std::optional<std::string>> get_mini_window(shell::AppHandle& app) {
  const bool exists = co_await app.has_window(kMiniWindowLabel);
  if (!exists) co_return std::nullopt;
  co_return std::string(kMiniWindowLabel);
}

Task<std::expected<void, std::string>> create_mini_window(shell::AppHandle& app) {
  auto existing = co_await get_mini_window(app);
  // An existing window counts as success, so calling this twice creates only one window.
  if (existing) co_return std::expected<void, std::string>();
  co_return co_await app.create_window(mini_window_settings());
}

Task<void> show_mini_window(shell::AppHandle& app) {
  auto window = co_await get_mini_window(app);
  if (!window) {
    auto created = co_await create_mini_window(app);
    if (!created) {
      std::fprintf(stderr, "[system] failed to create mini window: %s\n", created.error().c_str());
      co_return;
    }
    // Created centred already: showing it is enough.
    auto found = co_await get_mini_window(app);
    // Looked up again after creation; when it is still not found, nothing is shown.
    if (found) {
      (void)co_await app.show_window(*found);
      (void)co_await app.focus_window(*found);
    }
    co_return;
  }
  (void)co_await app.show_window(*window);
  (void)co_await app.focus_window(*window);
  (void)co_await app.center_window(*window);
}

Task<bool> mini_window_shown(shell::AppHandle& app) {
  auto window = co_await get_mini_window(app);
  if (!window) co_return false;
  // A window that cannot say whether it is visible is brought up: the user
  // pressed the shortcut to see it.
  auto visible = co_await app.is_window_visible(*window);
  co_return visible && *visible;
}

Task<void> toggle_mini_window(shell::AppHandle& app) {
  const bool shown = co_await mini_window_shown(app);
  if (shown) {
    (void)co_await app.hide_window(kMiniWindowLabel);
    co_return;
  }
  co_await show_mini_window(app);
}

}  // namespace corvala::desktop
