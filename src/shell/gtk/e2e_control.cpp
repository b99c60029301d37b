/*
 * Serves end-to-end test requests over a Unix socket. start_e2e_control binds the path in
 * CORVALA_E2E_SOCKET and starts an acceptor thread, which gives each client its own serve thread.
 * serve splits the input into newline-terminated JSON requests, passes each to handle, and writes
 * back one JSON line per request. Work that touches GTK, windows or the counters kept by the
 * note_* functions runs on the main thread while the socket thread blocks for the result. Shortcut
 * events are the exception: they sit behind a mutex and are read without leaving the socket
 * thread.
 */
#include "shell/gtk/e2e_control.hpp"

#ifdef CORVALA_E2E_HOOKS

#include <webkit2/webkit2.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "json/json.hpp"
#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"

namespace corvala::shell::gtk {
namespace {

// Guards shortcut_events, which the "shortcuts" probe reads straight from a socket thread.
std::mutex shortcut_mutex;
std::vector<std::string> shortcut_events;

// What the probes report of the application; touched on the main thread only.
int setup_runs = 0;
bool main_existed_at_setup = false;
std::uint64_t answers_delivered = 0;

// Every failed request answers in this shape: ok false plus the message.
json::Record failure(std::string message) { return {{"ok", false}, {"error", std::move(message)}}; }

// Blocks the socket thread until the page callback fires on the main thread; the by-reference
// captures of promise and arguments hold only because done.get() keeps this frame alive until
// set_value.
json::Record run_script(GtkApp& app, const std::string& label, const std::string& body) {
  std::promise<std::expected<std::string, std::string>> promise;
  auto done = promise.get_future();
  post_to_main([&] {
    app.call_page_function(label, body, [&promise](std::expected<std::string, std::string> r) {
      promise.set_value(std::move(r));
    });
  });
  auto result = done.get();
  if (!result) return failure(result.error());
  // Parsing with exceptions off means page text that is not JSON yields a discarded value instead
  // of throwing on this thread.
  return {{"ok", true}, {"value", json::Record::parse(*result, nullptr, false)}};
}

json::Record handle(const std::shared_ptr<GtkApp>& app, const std::string& line) {
  // Parsed with exceptions off, so a malformed line is not an object and gets "not a JSON object".
  json::Value request = json::Value::parse(line, nullptr, false);
  if (!request.is_object()) return failure("not a JSON object");
  if (request.contains("js")) {
    return run_script(*app, request.value("window", "main"), request["js"].get<std::string>());
  }
  if (request.contains("emit")) {
    auto emitted = app->emit(request["emit"].get<std::string>(), json::to_record(request.value("payload", json::Value())));
    return emitted ? json::Record{{"ok", true}} : failure(emitted.error());
  }
  if (request.contains("create")) {
    const auto& c = request["create"];
    WindowSettings s;
    s.label = c.value("label", "");
    s.page = c.value("page", "index.html");
    s.title = c.value("title", "Corvala");
    s.width = c.value("width", 400.0);
    s.height = c.value("height", 300.0);
    s.visible = c.value("visible", true);
    // Asked from a runtime task, as a command would ask it; this thread waits.
    // The promise is shared: the task may still be returning when the wait ends.
    auto answered = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto created = answered->get_future();
    runtime::spawn([app, s, answered]() -> Task<void> {
      auto result = co_await app->create_window(s);
      answered->set_value(std::move(result));
    });
    // Blocks until the runtime task has awaited create_window; app and s were captured by value
    // because the task may outlive this frame.
    auto result = created.get();
    return result ? json::Record{{"ok", true}} : failure(result.error());
  }
  if (request.contains("load")) {
    const std::string label = request.value("window", "main");
    const std::string uri = request["load"].get<std::string>();
    return run_on_main([&]() -> json::Record {
      auto* window = app->find_window(label);
      if (!window) return failure("no window " + label);
      // Matches on signal id and data, so only the handler connected with this window as data is
      // removed; the view keeps loading without that navigation check afterwards.
      g_signal_handlers_disconnect_matched(window->view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                           g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr,
                                           nullptr, window);
      webkit_web_view_load_uri(window->view, uri.c_str());
      return {{"ok", true}};
    });
  }
  // A request with none of the keys above lands here; a missing probe gives "", which matches
  // nothing and ends at "unknown request".
  const std::string probe = request.value("probe", "");
  if (probe == "setup") {
    return run_on_main([&] {
      return json::Record{{"ok", true}, {"setup_runs", setup_runs}, {"main_existed", main_existed_at_setup}};
    });
  }
  if (probe == "shortcuts") {
    // Copied into the answer while the lock is held, since the main thread may append at any time.
    std::lock_guard lock(shortcut_mutex);
    return json::Record{{"ok", true}, {"value", shortcut_events}};
  }
  if (probe == "answers") {
    return run_on_main([] { return json::Record{{"ok", true}, {"value", answers_delivered}}; });
  }
  if (probe == "listeners") {
    const std::string label = request.value("window", "main");
    return run_on_main([&] {
      json::Record names = json::Record::array();
      if (auto* window = app->find_window(label)) {
        // An unknown window yields an empty array, not a failure.
        for (const auto& [id, name] : window->listeners) names.push_back(name);
      }
      return json::Record{{"ok", true}, {"value", std::move(names)}};
    });
  }
  if (probe == "loaded") {
    const std::string label = request.value("window", "main");
    return run_on_main([&] {
      auto* window = app->find_window(label);
      // An unknown window reports false rather than an error.
      return json::Record{{"ok", true}, {"value", window != nullptr && window->loaded}};
    });
  }
  return failure("unknown request");
}

// Bytes after the last newline wait in buffer for the next read and are dropped if the peer closes
// first.
void serve(std::shared_ptr<GtkApp> app, int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      // Indent -1 keeps the answer on one line; the replace handler stops invalid UTF-8 in page
      // strings from throwing while dumping.
      std::string answer = handle(app, line).dump(-1, ' ', false, json::Record::error_handler_t::replace) + "\n";
      std::size_t sent = 0;
      while (sent < answer.size()) {
        ssize_t w = ::write(fd, answer.data() + sent, answer.size() - sent);
        // A failed write abandons the rest of this answer, but the loop still reads further
        // requests.
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
    }
  }
  ::close(fd);
}

}  // namespace

void note_shortcut_event(std::string text) {
  std::lock_guard lock(shortcut_mutex);
  shortcut_events.push_back(std::move(text));
}

void note_setup_run(bool main_window_exists) {
  ++setup_runs;
  main_existed_at_setup = main_window_exists;
}

void note_answer_delivered() { ++answers_delivered; }

void start_e2e_control(const std::shared_ptr<GtkApp>& app) {
  const char* path = std::getenv("CORVALA_E2E_SOCKET");
  // An unset or empty variable leaves the control server off.
  if (!path || !*path) return;
  sockaddr_un addr{};
  // sun_path must also hold the terminating NUL, hence >=.
  if (std::strlen(path) >= sizeof addr.sun_path) fatal("CORVALA_E2E_SOCKET: path too long");
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    fatal("CORVALA_E2E_SOCKET: cannot listen");
  }
  // Accepts forever; a failed accept is simply retried, and a slow request blocks only its own
  // client's thread.
  std::thread([app, fd] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) std::thread(serve, app, client).detach();
    }
  }).detach();
}

}  // namespace corvala::shell::gtk

#endif
