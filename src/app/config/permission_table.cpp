/*
 * Builds the shell's permission table from a fixed list of modules and their commands. Every
 * command gets an allow entry and a deny entry, each module gets a default entry naming its
 * default commands, and each default command is granted to the main window. The event listen and
 * unlisten grants are widened to the mini window, and the opener is given a URL scope of mail,
 * telephone and web patterns.
 */
#include "app/config/permission_table.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "desktop/mini_window.hpp"

namespace corvala::app {
namespace {

struct Module {
  std::string_view name;
  std::vector<std::string_view> defaults;  // granted to the main window
  std::vector<std::string_view> others;    // defined, granted to nobody
};

// Each module's commands: its default set first, then the rest.
std::vector<Module> modules() {
  return {
      {"app",
       {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"show", "hide", "set_theme", "set_dock_visibility", "fetch_data_store_identifiers",
        "remove_data_store"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
        "popup", "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
        "set_accelerator", "set_icon", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu",
        "set_as_help_menu"},
       {}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
        "set_webview_background_color", "reparent", "clear_all_browsing_data"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
        "title", "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
        "cursor_position", "activity_name", "scene_identifier", "toggle_maximize_on_double_click"},
       {"create", "close", "destroy", "show", "hide", "set_focus", "center", "set_size", "set_min_size",
        "set_max_size", "set_position", "set_title", "set_resizable", "set_decorations", "maximize",
        "unmaximize", "toggle_maximize", "minimize", "unminimize", "set_fullscreen", "set_always_on_top",
        "set_icon", "set_skip_taskbar", "start_dragging", "request_user_attention", "set_enabled"}},
      {"global_shortcut", {}, {"register", "register_all", "unregister", "unregister_all", "is_registered"}},
  };
}

// Joins module and command with a colon: "window" and "set_title" give "window:set_title".
std::string qualified(std::string_view module, std::string_view command) {
  std::string out(module);
  out += ':';
  out += command;
  return out;
}

// Turns underscores into hyphens for permission identifiers: "set_title" becomes "set-title".
std::string permission_name(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

shell::PermissionTable build_permission_table() {
  std::vector<shell::PermissionEntry> catalogue;
  std::vector<shell::Grant> grants;
  for (const auto& module : modules()) {
    std::vector<std::string> defaults;
    // Both lists get allow and deny entries, so a command outside the default set can still be
    // named in a permission. For window's set_title the entries are "window:allow-set-title" and
    // "window:deny-set-title", each covering "window:set_title", and the flag is set only on the
    // deny entry.
    for (const auto& list : {module.defaults, module.others}) {
      for (auto command : list) {
        const std::string full = qualified(module.name, command);
        const std::string suffix = permission_name(command);
        catalogue.push_back({qualified(module.name, "allow-" + suffix), {full}, false});
        catalogue.push_back({qualified(module.name, "deny-" + suffix), {full}, true});
      }
    }
    for (auto command : module.defaults) defaults.push_back(qualified(module.name, command));
    // The module's "default" entry lists only its default commands. For global_shortcut that list
    // is empty, so it defines an empty default and grants nothing.
    catalogue.push_back({qualified(module.name, "default"), defaults, false});
    // Grants are per command, each to the main window label alone, until the loop below adds a
    // second pattern to two of them.
    for (auto& command : defaults) grants.push_back({command, {std::string(kMainWindowLabel)}});
  }
  // The mini window hears "mini:set-prompt" only if it may subscribe.
  for (auto& grant : grants) {
    // Matched by exact qualified name, so only these two grants gain the mini window label.
    if (grant.command == "event:listen" || grant.command == "event:unlisten") {
      grant.window_patterns.emplace_back(desktop::kMiniWindowLabel);
    }
  }
  // The opener's URL scope: mailto, tel, http and https patterns.
  shell::UrlScope opener_scope{{"mailto:*", "tel:*", "http://*", "https://*"}};
  return shell::PermissionTable(std::move(catalogue), std::move(grants), std::move(opener_scope));
}

}  // namespace corvala::app
