// The shell's built-in commands that this product's page uses: events, the
// application's identity, window queries. Granted commands not listed here
// answer that the shell does not implement them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "shell/args.hpp"
#include "shell/builtin_args.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace corvala::shell::gtk {
namespace {

// The window a query is about: `label` when given, else the caller's own.
std::expected<WebWindow*, std::string> target_window(GtkApp& app, WebWindow& caller, std::string_view command,
                                                     const json::Value& args) {
  // A malformed query answers the reader's error; a query with no label means the caller's own
  // window.
  auto query = builtin::read_window_query(Arguments(command, args));
  if (!query) return std::unexpected(std::move(query.error()));
  if (!query->label) return &caller;
  if (auto* window = app.find_window(*query->label)) return window;
  return std::unexpected(fmt::format("command {}: window not found", command));
}

using Query = json::Record (*)(WebWindow&);

// A row for a query about a window.
BuiltinRow window_query(std::string_view name, Query query) {
  // The row keeps `name` as a string_view, so it must point at storage that lives as long as the
  // command table; the literals in add_core_commands do.
  return {name, [name, query](GtkApp& app, WebWindow& caller, const json::Value& args, Reply reply) {
            auto window = target_window(app, caller, name, args);
            // reply returns void, so a failed lookup answers and returns in one statement.
            if (!window) return reply(std::unexpected(std::move(window.error())));
            reply(query(**window));
          }};
}

GdkWindowState window_state(WebWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  // A widget that is not realized has no GdkWindow; state 0 then makes is_minimized and
  // is_fullscreen answer false.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

json::Record size_record(int width, int height) { return {{"width", width}, {"height", height}}; }
json::Record position_record(int x, int y) { return {{"x", x}, {"y", y}}; }

// ---- events ----------------------------------------------------------------

void event_listen(GtkApp&, WebWindow& caller, const json::Value& args, Reply reply) {
  auto listen = builtin::read_listen(Arguments("event:listen", args));
  if (!listen) return reply(std::unexpected(std::move(listen.error())));
  std::uint64_t id = 0;
  if (listen->id) {
    id = *listen->id;
    // A requested id already in use is refused instead of replacing the listener that holds it.
    if (caller.listeners.contains(id)) return reply(std::unexpected(fmt::format("listener id {} is taken", id)));
  } else {
    // listeners is ordered by id, so the new id is one past the highest: 1 when empty, 8 for ids
    // {2, 7}; ids freed below the top are not reused.
    id = caller.listeners.empty() ? 1 : caller.listeners.rbegin()->first + 1;
  }
  // Stored under the name as given; items_for matches events to it by exact name.
  caller.listeners.emplace(id, std::move(listen->event));
  reply(json::Record(id));
}

void event_unlisten(GtkApp&, WebWindow& caller, const json::Value& args, Reply reply) {
  auto unlisten = builtin::read_unlisten(Arguments("event:unlisten", args));
  if (!unlisten) return reply(std::unexpected(std::move(unlisten.error())));
  // Erasing an id that is not there does nothing, so unlisten answers null either way.
  caller.listeners.erase(unlisten->id);
  reply(json::Record(nullptr));
}

void event_emit(GtkApp& app, WebWindow&, const json::Value& args, Reply reply) {
  auto emit = builtin::read_emit(Arguments("event:emit", args));
  if (!emit) return reply(std::unexpected(std::move(emit.error())));
  // A failed emit answers its error text; success answers null.
  auto emitted = app.emit(emit->event, emit->payload);
  reply(emitted ? CommandResult(nullptr) : std::unexpected(emitted.error()));
}

void event_emit_to(GtkApp& app, WebWindow&, const json::Value& args, Reply reply) {
  auto emit = builtin::read_emit_to(Arguments("event:emit_to", args));
  if (!emit) return reply(std::unexpected(std::move(emit.error())));
  // emit_to_window validates the event name and the label before queuing, and either failure
  // becomes this call's error.
  auto emitted = app.emit_to_window(emit->target, emit->event, emit->payload);
  reply(emitted ? CommandResult(nullptr) : std::unexpected(emitted.error()));
}

// ---- the application ---------------------------------------------------------

void app_name(GtkApp& app, WebWindow&, const json::Value&, Reply reply) {
  reply(json::Record(app.context().product_name));
}
void app_version(GtkApp& app, WebWindow&, const json::Value&, Reply reply) {
  reply(json::Record(app.context().version));
}
void app_identifier(GtkApp& app, WebWindow&, const json::Value&, Reply reply) {
  reply(json::Record(app.context().identifier));
}

// ---- windows -----------------------------------------------------------------

void get_all_windows(GtkApp& app, WebWindow&, const json::Value&, Reply reply) {
  // Labels in the order windows() gives them, as a JSON array.
  json::Record labels = json::Record::array();
  for (auto* w : app.windows()) labels.push_back(w->label);
  reply(std::move(labels));
}

json::Record is_visible(WebWindow& w) { return json::Record(bool(gtk_widget_get_visible(w.window))); }
json::Record is_focused(WebWindow& w) { return json::Record(bool(gtk_window_is_active(GTK_WINDOW(w.window)))); }
json::Record is_decorated(WebWindow& w) {
  return json::Record(bool(gtk_window_get_decorated(GTK_WINDOW(w.window))));
}
json::Record is_resizable(WebWindow& w) {
  return json::Record(bool(gtk_window_get_resizable(GTK_WINDOW(w.window))));
}
json::Record is_maximized(WebWindow& w) {
  return json::Record(bool(gtk_window_is_maximized(GTK_WINDOW(w.window))));
}
json::Record is_minimized(WebWindow& w) {
  return json::Record(bool(window_state(w) & GDK_WINDOW_STATE_ICONIFIED));
}
json::Record is_fullscreen(WebWindow& w) {
  return json::Record(bool(window_state(w) & GDK_WINDOW_STATE_FULLSCREEN));
}
json::Record title(WebWindow& w) {
  const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
  return json::Record(std::string(title ? title : ""));
}
json::Record scale_factor(WebWindow& w) { return json::Record(gtk_widget_get_scale_factor(w.window)); }
json::Record inner_size(WebWindow& w) {
  // gtk_window_get_size reports the window's own size, without the frame that outer_size counts.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  return size_record(width, height);
}
json::Record outer_size(WebWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  // An unrealized window has no frame to measure and answers 0 by 0.
  if (!gdk) return size_record(0, 0);
  GdkRectangle frame{};
  // The frame extents include the window manager's decorations.
  gdk_window_get_frame_extents(gdk, &frame);
  return size_record(frame.width, frame.height);
}
json::Record inner_position(WebWindow& w) {
  int x = 0, y = 0;
  // The origin is where the content sits on screen; an unrealized window answers 0, 0.
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_get_origin(gdk, &x, &y);
  return position_record(x, y);
}
json::Record outer_position(WebWindow& w) {
  int x = 0, y = 0;
  // gtk_window_get_position reports the window's position as the window manager places it, frame
  // included.
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  return position_record(x, y);
}

}  // namespace

void add_core_commands(GtkApp& app) {
  // The array is local: add_commands copies each name into a string key and each run into the
  // app's table.
  const BuiltinRow rows[] = {
      {"event:listen", event_listen},
      {"event:unlisten", event_unlisten},
      {"event:emit", event_emit},
      {"event:emit_to", event_emit_to},
      {"app:name", app_name},
      {"app:version", app_version},
      {"app:identifier", app_identifier},
      {"window:get_all_windows", get_all_windows},
      window_query("window:is_visible", is_visible),
      window_query("window:is_focused", is_focused),
      window_query("window:is_decorated", is_decorated),
      window_query("window:is_resizable", is_resizable),
      window_query("window:is_maximized", is_maximized),
      window_query("window:is_minimized", is_minimized),
      window_query("window:is_fullscreen", is_fullscreen),
      window_query("window:title", title),
      window_query("window:scale_factor", scale_factor),
      window_query("window:inner_size", inner_size),
      window_query("window:outer_size", outer_size),
      window_query("window:inner_position", inner_position),
      window_query("window:outer_position", outer_position),
  };
  // The array converts to the span add_commands takes, and all its rows go in as one table.
  app.add_commands(rows);
}

}  // namespace corvala::shell::gtk
