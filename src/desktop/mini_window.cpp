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
  settings.visible = false;
  settings.decorations = true;
  settings.centered = true;
  settings.hide_on_escape = true;
  return settings;
}

std::optional<std::string> get_mini_window(shell::AppHandle& app) {
  if (!app.has_window(kMiniWindowLabel)) return std::nullopt;
  return std::string(kMiniWindowLabel);
}

std::expected<void, std::string> create_mini_window(shell::AppHandle& app) {
  if (get_mini_window(app)) return {};
  return app.create_window(mini_window_settings());
}

void toggle_mini_window(shell::AppHandle& app) {
  auto window = get_mini_window(app);
  if (!window) {
    if (auto created = create_mini_window(app); !created) {
      std::fprintf(stderr, "[system] failed to create mini window: %s\n", created.error().c_str());
      return;
    }
    // Created centred already: showing it is enough.
    if (auto found = get_mini_window(app)) {
      (void)app.show_window(*found);
      (void)app.focus_window(*found);
    }
    return;
  }
  // A window that cannot say whether it is visible is brought up: the user
  // pressed the shortcut to see it.
  auto visible = app.is_window_visible(*window);
  if (visible && *visible) {
    (void)app.hide_window(*window);
    return;
  }
  (void)app.show_window(*window);
  (void)app.focus_window(*window);
  (void)app.center_window(*window);
}

}  // namespace corvala::desktop
