#include "shell/gtk/gtk_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "runtime/fatal.hpp"
#include "runtime/quit.hpp"
#include "shell/bridge.hpp"
#include "shell/event_name.hpp"
#include "shell/gtk/e2e_control.hpp"
#include "shell/gtk/escape_hides.hpp"
#include "shell/gtk/event_delivery.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/launch_key.hpp"

namespace corvala::shell::gtk {

// GTK signal trampolines; friends of GtkApp.
struct WindowCallbacks {
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The bridge posts JSON text; anything else is read as a value.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text) return;
    window->app->handle_message(*window, text);
    g_free(text);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document: the old page's listeners are gone with it.
      window->listeners.clear();
      window->loaded = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      window->loaded = true;
      window->app->page_loaded(*window);
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* window = static_cast<WebWindow*>(data);
    return window->app->decide_navigation(*window, decision, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    window->app->window_destroyed(window);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkApp*>(data)->serve_page_request(request);
  }
};

namespace {

std::string page_uri(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}://{}/{}", kPageScheme, kPageHost, page);
}

bool is_valid_label(std::string_view label) { return is_valid_event_name(label); }

void on_batch_ran(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::move_only_function<void()>> ran(static_cast<std::move_only_function<void()>*>(data));
  GError* error = nullptr;
  // A batch that failed (a page that is not ours, or none) has run all the same.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  try {
    (*ran)();
  } catch (const std::exception& e) {
    fatal(fmt::format("delivering events failed: {}", e.what()));
  }
}

std::string unknown_window(std::string_view label) { return fmt::format("window `{}` not found", label); }

// A web process's memory policy: above the conservative share of the limit
// (75 MB of its own memory) it drops caches, above the strict share (100 MB)
// it also collects garbage, throws away compiled code and returns free memory
// to the system. The page at start holds about 40 MB and a chat of 170
// exchanges about 70: ordinary use stays below both, since a strict release
// every few seconds makes the page many times slower.
constexpr unsigned kWebMemoryLimitMb = 300;
constexpr double kWebConservativeShare = 0.25;
constexpr double kWebStrictShare = 0.33;
constexpr double kWebMemoryPollSeconds = 10;

}  // namespace

GtkApp::GtkApp(std::string launch_key) : launch_key_(std::move(launch_key)) {
  auto windows = [this] {
    std::vector<EventDelivery::Window> out;
    for (auto& [label, window] : windows_) out.push_back({window->serial, &window->listeners});
    return out;
  };
  auto evaluate = [this](std::uint64_t serial, std::string_view items, EventDelivery::Ran ran) {
    run_batch(serial, items, std::move(ran));
  };
  events_ = EventDelivery::create(kEventRoomBytes, std::move(windows), std::move(evaluate));
}

GtkApp::~GtkApp() = default;

Task<void> GtkApp::room_for_events() { return events_->queue().room(); }

void GtkApp::run_batch(std::uint64_t serial, std::string_view items, std::move_only_function<void()> ran) {
  for (auto& [label, window] : windows_) {
    if (window->serial != serial) continue;
    // The same short call every time, which the engine has parsed once; the
    // batch crosses as its argument, a string the page reads with JSON.parse.
    // The text is valid UTF-8 without a NUL (JSON written with invalid UTF-8
    // replaced), which a trusted string GVariant may hold as it is.
    char* text = static_cast<char*>(g_malloc(items.size() + 1));
    std::memcpy(text, items.data(), items.size());
    text[items.size()] = '\0';
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", std::string(kBatchArgument).c_str(),
                          g_variant_new_from_data(G_VARIANT_TYPE_STRING, text, items.size() + 1, TRUE, g_free, text));
    GVariant* argument = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(window->view, kBatchCall.data(),
                                                   static_cast<gssize>(kBatchCall.size()), argument, nullptr,
                                                   nullptr, nullptr, on_batch_ran,
                                                   new std::move_only_function<void()>(std::move(ran)));
    g_variant_unref(argument);
    return;
  }
  ran();
}

// ---- windows -------------------------------------------------------------

Task<bool> GtkApp::has_window(std::string label) {
  auto find = [&] { return find_window(label) != nullptr; };
  co_return co_await on_main(std::move(find));
}

Task<std::expected<void, std::string>> GtkApp::create_window(WindowSettings settings) {
  auto create = [&] { return create_window_now(settings); };
  co_return co_await on_main(std::move(create));
}

Task<std::expected<void, std::string>> GtkApp::show_window(std::string label) {
  auto show = [&]() -> std::expected<void, std::string> {
    auto* w = find_window(label);
    if (!w) return std::unexpected(unknown_window(label));
    gtk_widget_show(w->window);
    return {};
  };
  co_return co_await on_main(std::move(show));
}

Task<std::expected<void, std::string>> GtkApp::hide_window(std::string label) {
  auto hide = [&]() -> std::expected<void, std::string> {
    auto* w = find_window(label);
    if (!w) return std::unexpected(unknown_window(label));
    gtk_widget_hide(w->window);
    // The X server has unmapped it when the caller goes on: a screen capture
    // started next no longer sees the window.
    gdk_display_sync(gtk_widget_get_display(w->window));
    return {};
  };
  co_return co_await on_main(std::move(hide));
}

Task<std::expected<void, std::string>> GtkApp::focus_window(std::string label) {
  auto focus = [&]() -> std::expected<void, std::string> {
    auto* w = find_window(label);
    if (!w) return std::unexpected(unknown_window(label));
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  };
  co_return co_await on_main(std::move(focus));
}

Task<std::expected<void, std::string>> GtkApp::center_window(std::string label) {
  auto center = [&]() -> std::expected<void, std::string> {
    auto* w = find_window(label);
    if (!w) return std::unexpected(unknown_window(label));
    GtkWindow* window = GTK_WINDOW(w->window);
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::unexpected(std::string("no monitor to centre the window on"));
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  };
  co_return co_await on_main(std::move(center));
}

Task<std::expected<bool, std::string>> GtkApp::is_window_visible(std::string label) {
  auto visible = [&]() -> std::expected<bool, std::string> {
    auto* w = find_window(label);
    if (!w) return std::unexpected(unknown_window(label));
    return static_cast<bool>(gtk_widget_get_visible(w->window));
  };
  co_return co_await on_main(std::move(visible));
}

std::optional<UpdaterSettings> GtkApp::updater_settings() const { return context_.updater_settings(); }

WebWindow* GtkApp::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<WebWindow*> GtkApp::windows() {
  std::vector<WebWindow*> out;
  for (auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

std::expected<void, std::string> GtkApp::create_window_now(const WindowSettings& s) {
  if (!is_valid_label(s.label)) {
    return std::unexpected(fmt::format(
        "invalid window label `{}`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed", s.label));
  }
  if (windows_.contains(s.label)) {
    return std::unexpected(fmt::format("a window with the label `{}` already exists", s.label));
  }
  auto owned = std::make_unique<WebWindow>();
  WebWindow* w = owned.get();
  w->app = this;
  w->serial = ++next_serial_;
  w->label = s.label;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_role(window, s.label.c_str());
  gtk_window_set_default_size(window, static_cast<int>(s.width), static_cast<int>(s.height));
  if (s.min_width || s.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(s.min_width.value_or(0));
    geometry.min_height = static_cast<int>(s.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_decorated(window, s.decorations);
  if (s.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (s.hide_on_escape) hide_on_escape(widget);
  if (context_.default_window_icon.size() == 32 * 32 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(launch_key_);
  // The key goes to the application's own documents alone.
  const std::string own_pages = page_url_pattern();
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = fmt::format("script-message-received::{}", kBridgeHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(WindowCallbacks::on_message), w);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kBridgeHandler).c_str());

  // Every other window's page runs in the main window's web process (a related
  // view): one process and one engine start-up for both, each page its own.
  // Its content manager, and so its bridge and its label, stay its own.
  WebWindow* main = s.label == context_.main_window.label ? nullptr : find_window(context_.main_window.label);
  GtkWidget* view_widget =
      main ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view, "user-content-manager", content,
                                     nullptr))
           : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
                                     nullptr));
  g_object_unref(content);  // the view holds it
  w->window = widget;
  w->view = WEBKIT_WEB_VIEW(view_widget);
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(WindowCallbacks::on_load_changed), w);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(WindowCallbacks::on_decide_policy), w);
  g_signal_connect(widget, "destroy", G_CALLBACK(WindowCallbacks::on_destroy), w);
  gtk_container_add(GTK_CONTAINER(widget), view_widget);
  gtk_widget_show(view_widget);

  windows_.emplace(s.label, std::move(owned));
  // A page that shares the main window's web process waits for the main page:
  // the main window comes up first, as fast as it would alone.
  if (main && !main->loaded) {
    w->deferred_page = page_uri(s.page);
  } else {
    webkit_web_view_load_uri(w->view, page_uri(s.page).c_str());
  }
  if (s.visible) gtk_widget_show(widget);
  return {};
}

void GtkApp::page_loaded(WebWindow& window) {
  if (window.label != context_.main_window.label) return;
  for (auto* other : windows()) {
    if (other->deferred_page.empty()) continue;
    webkit_web_view_load_uri(other->view, other->deferred_page.c_str());
    other->deferred_page.clear();
  }
}

void GtkApp::window_destroyed(WebWindow* window) {
  // The engine may hold the view and its content manager past the window, and
  // signal on them meanwhile: nothing of theirs may reach the state freed here.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view), window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->window, window);
  events_->window_gone(window->serial);
  const bool main = window->label == context_.main_window.label;
  auto it = windows_.find(window->label);
  if (it != windows_.end() && it->second.get() == window) windows_.erase(it);
  // Closing the main window ends the application.
  if (main) gtk_main_quit();
}

// ---- start-up and the loop -----------------------------------------------

void GtkApp::start_main_window() {
  if (auto created = create_window_now(context_.main_window); !created) {
    fatal(fmt::format("Failed to setup app: {}", created.error()));
  }
  note_setup_run(find_window(context_.main_window.label) != nullptr);
  if (setup_) setup_(shared_from_this());
}

void GtkApp::run() {
  // A quit by signal takes a window close's path: the loop ends, then the
  // children are ended, then the process, by that signal.
  static int quit_signal = 0;
  for (const int signal : runtime::kQuitSignals) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          quit_signal = GPOINTER_TO_INT(data);
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        GINT_TO_POINTER(signal));
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->start_main_window();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  start_e2e_control(shared_from_this());
  gtk_main();
  // Nothing we started outlives us (the process ends without running the
  // owners' destructors, worker threads may still run).
  runtime::end_program(0, quit_signal);
}

// ---- the builder -----------------------------------------------------------

AppBuilder::AppBuilder() {
  auto key = draw_launch_key();
  if (!key) fatal(fmt::format("failed to draw the launch key from the system's entropy source: {}", key.error()));
  app_ = std::shared_ptr<GtkApp>(new GtkApp(std::move(*key)));
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  app_->plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  app_->setup_ = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  app_->command_handler_ = std::move(handler);
  return *this;
}

std::expected<std::shared_ptr<GtkApp>, std::string> AppBuilder::build(ApplicationContext context) {
  mark_main_thread();
  // Only X11 is supported: global shortcuts and the clipboard work through Xlib.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("Corvala needs an X11 display, and none could be opened (is DISPLAY set?)");
  }
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());

  auto app = app_;
  app->context_ = std::move(context);

  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = app->app_data_dir()) {
    const std::string base = (*dir / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           (base + "/cache").c_str(), nullptr);
  }
  // Left to its defaults the engine looks at a web process's memory every
  // 30 s against the machine's RAM (at most 3 GB), so what a long chat or a
  // big reply left behind (collected objects, compiled code, caches) stayed
  // in the process; near what the page needs, it gives that back within
  // seconds.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  app->web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  if (data) g_object_unref(data);
  const std::string scheme(kPageScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(app->web_context_, scheme.c_str(), WindowCallbacks::on_scheme_request,
                                         app.get(), nullptr);

  add_core_commands(*app);
  for (auto& plugin : app->plugins_) {
    if (auto ready = plugin->initialize(*app); !ready) {
      return std::unexpected(fmt::format("plugin {} failed to initialise: {}", plugin->name(), ready.error()));
    }
  }
  return app;
}

}  // namespace corvala::shell::gtk
