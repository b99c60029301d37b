#pragma once
// The GTK 3 + WebKitGTK application: windows with web views that load the
// embedded page from the application's own scheme, the command channel with
// the page, events, the permission table, plugins. Window work happens on
// the main thread; every AppHandle call may come from any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/page_origin.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace corvala::shell::gtk {

class GtkApp;
class EventDelivery;

// One window and its web view; lives on the main thread.
struct WebWindow {
  GtkApp* app = nullptr;
  std::uint64_t serial = 0;  // distinguishes a re-created window from its predecessor
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
  bool loaded = false;
  std::string deferred_page;  // the page to load once the main window's page has loaded
};

// A built-in or plugin command; runs on the main thread and answers once.
using BuiltinCommand = std::function<void(GtkApp& app, WebWindow& caller, const json::Value& args, Reply reply)>;
using BuiltinRow = CommandRow<BuiltinCommand>;
using SetupStep = std::function<void(const std::shared_ptr<AppHandle>&)>;
// Returns false, leaving the call untouched, for a name it does not know.
using CommandHandler = std::function<bool(const std::shared_ptr<AppHandle>&, Call&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs on the main thread while the application is built, after GTK is up.
  virtual std::expected<void, std::string> initialize(GtkApp& app) = 0;
};

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  ~GtkApp() override;

  Task<bool> has_window(std::string label) override;
  Task<std::expected<void, std::string>> create_window(WindowSettings settings) override;
  Task<std::expected<void, std::string>> show_window(std::string label) override;
  Task<std::expected<void, std::string>> hide_window(std::string label) override;
  Task<std::expected<void, std::string>> focus_window(std::string label) override;
  Task<std::expected<void, std::string>> center_window(std::string label) override;
  Task<std::expected<bool, std::string>> is_window_visible(std::string label) override;
  std::optional<UpdaterSettings> updater_settings() const override;
  Task<void> room_for_events() override;

  const ApplicationContext& context() const { return context_; }

  // The core adds its commands, then each plugin its own while it initialises.
  void add_commands(std::span<const BuiltinRow> rows);

  // Main thread only.
  WebWindow* find_window(std::string_view label);
  std::vector<WebWindow*> windows();
  std::expected<void, std::string> emit_to_window(std::string_view label, std::string_view event,
                                                  const json::Record& payload);
  // Runs an async function body in a window's page; `done` receives the JSON
  // text of its result, or the error.
  void call_page_function(std::string_view label, const std::string& body,
                          std::function<void(std::expected<std::string, std::string>)> done);

  // Answers call `id` of the window with that serial, if it still exists.
  void deliver_answer(std::uint64_t serial, std::uint64_t id, const CommandResult& result);

  // Creates the main window when the loop is ready, then runs the setup step;
  // the process ends when the main window closes.
  [[noreturn]] void run();

 protected:
  std::expected<void, std::string> emit_to_all(std::string_view event, const json::Record& payload) override;
  std::expected<void, std::string> emit_all_to_all(EventBatch& events) override;

 private:
  friend class AppBuilder;
  friend struct WindowCallbacks;
  explicit GtkApp(std::string launch_key);

  std::expected<void, std::string> create_window_now(const WindowSettings& settings);
  void start_main_window();
  void handle_message(WebWindow& window, std::string_view json_text);
  // Runs a built-in or plugin command for the window, within its permissions;
  // false, leaving `reply` untouched, when `name` is neither.
  bool run_builtin(WebWindow& window, const std::string& name, const json::Value& args, Reply& reply);
  // The window's navigation policy; true when it took the decision.
  bool decide_navigation(WebWindow& window, WebKitPolicyDecision* decision, bool new_window);
  void open_link(WebWindow& window, const std::string& uri);
  Reply make_reply(const WebWindow& window, std::uint64_t id, std::string command);
  void serve_page_request(WebKitURISchemeRequest* request);
  void window_destroyed(WebWindow* window);
  void page_loaded(WebWindow& window);  // loads the pages that waited for the main one
  // Hands a batch (the JSON text of its items) to the window's page; `ran`
  // once the page has run it.
  void run_batch(std::uint64_t serial, std::string_view items, std::move_only_function<void()> ran);

  std::string launch_key_;
  ApplicationContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupStep setup_;
  CommandHandler command_handler_;
  std::map<std::string, BuiltinCommand, std::less<>> commands_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::uint64_t next_serial_ = 0;
  // Events and answers on their way to the pages, in order.
  std::shared_ptr<EventDelivery> events_;
};

// Assembles the application: plugins in order, managed state, the setup step,
// the command handler, then the compiled-in context.
class AppBuilder {
 public:
  // Draws the per-launch key of the command channel; a failing entropy source is fatal.
  AppBuilder();

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    app_->manage(std::move(value));
    return *this;
  }
  AppBuilder& setup(SetupStep step);
  AppBuilder& command_handler(CommandHandler handler);

  // Opens the display (fatal without one), serves the page, initialises the
  // plugins in order; a plugin that fails fails the build.
  std::expected<std::shared_ptr<GtkApp>, std::string> build(ApplicationContext context);

 private:
  std::shared_ptr<GtkApp> app_;
};

// Built-in commands of the shell's core: events, application, window queries.
void add_core_commands(GtkApp& app);

}  // namespace corvala::shell::gtk
