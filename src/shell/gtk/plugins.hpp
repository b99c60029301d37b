#pragma once
// The shell's three plugins.
#include <functional>
#include <memory>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/shortcut.hpp"

namespace corvala::shell::gtk {

// "opener": opens URLs within the configuration's scope, and reveals files,
// through the desktop's default handlers.
std::unique_ptr<Plugin> make_opener_plugin();

// "updater": its settings (endpoint and public key) come from the configuration.
std::unique_ptr<Plugin> make_updater_plugin();

using ShortcutHandler = std::function<void(const std::shared_ptr<AppHandle>&, const Shortcut&, ShortcutState)>;

// "global-shortcut": grabs the shortcuts on the X display when the application
// is built (a shortcut another client holds fails the build) and reports each
// press and release to `handler` on the main thread.
std::unique_ptr<Plugin> make_global_shortcut_plugin(std::vector<Shortcut> shortcuts, ShortcutHandler handler);

}  // namespace corvala::shell::gtk
