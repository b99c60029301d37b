// A page message's whole road through the program, against the least a
// WebKitGTK page's message and its reply cost, in one process and one run.
//
// Ours: the real GTK application (the shell's command channel, built-ins and
// permission table, the program's dispatcher, the product's allocator) shows
// the real page; the page calls `greet` through the injected bridge, one call
// after the other: the message's JSON text read by GtkApp::handle_message,
// routed to the command table, answered by the handler, the answer queued,
// written into a window script and run in the page, which resolves the call.
// The floor: a bare web view in the same process whose page posts the name
// through a script message with reply, answered with the same greeting
// straight from the signal. Rounds of each alternate, warm.
// Reported: microseconds a call (the page's clock over a series of calls) and
// the allocations of this process a call (malloc, calloc and realloc, C++ new
// included, on every thread: the engine's side of the message too), and, as a
// part of our road, the message read alone.
//   tests/support/with-xvfb build/release/bench/dispatch_bench [calls] [rounds]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mimalloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/dispatcher.hpp"
#include "app/config/app_config.hpp"
#include "app/config/embedded_page.hpp"
#include "json/json.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Every allocation of the process, counted, then made by the product's
// allocator (the executable's definitions take the place of the library's).
// Sanitizer builds keep the sanitizer's allocator and count nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* malloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_malloc(n);
}
void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_calloc(count, size);
}
void* realloc(void* p, std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_realloc(p, n);
}
void free(void* p) { mi_free(p); }
}
// The library's own C++ operators would go to it without passing malloc.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_new(n);
}
void* operator new[](std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_new_nothrow(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_new_nothrow(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_new_aligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return mi_new_aligned(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
#endif

namespace {

using namespace corvala;
using Clock = std::chrono::steady_clock;

int calls = 2000;
int rounds = 7;

// A series of calls in the page; its value is the page's milliseconds for it.
std::string series(const std::string& call) {
  return fmt::format(
      "const s = performance.now(); for (let i = 0; i < {}; i++) await {}; return performance.now() - s;", calls, call);
}
const std::string kOurs = "window.__CORVALA__.invoke('greet', {name: 'bench'})";
const std::string kFloor = "window.webkit.messageHandlers.bare.postMessage('bench')";

struct Sample {
  double us_per_call;
  double allocations_per_call;
};

// Runs `script` in `view`'s page, iterating the main loop until it has answered.
double run_in(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    double value = -1;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* r, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), r, &error);
        if (value) {
          out->value = jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
          g_object_unref(value);
        } else {
          std::fprintf(stderr, "script failed: %s\n", error ? error->message : "?");
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.value;
}

Sample measure(WebKitWebView* view, const std::string& call) {
  const std::size_t before = allocations.load();
  const double ms = run_in(view, series(call));
  const std::size_t made = allocations.load() - before;
  if (ms < 0) {
    std::fprintf(stderr, "a series failed\n");
    std::exit(1);
  }
  return {ms * 1000.0 / calls, static_cast<double>(made) / calls};
}

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* name = jsc_value_to_string(message);
  const std::string greeting = fmt::format("Hello, {}! Welcome to Corvala Desktop!", name);
  g_free(name);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), greeting.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebView* bare_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  bool loaded = false;
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                          }),
                                          &loaded);
  webkit_web_view_load_html(view, "<!doctype html><title>floor</title><p>floor</p>", "http://floor.localhost/");
  gtk_widget_show_all(window);
  while (!loaded) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(view, handler);
  return view;
}

// The message read alone, the first step of our road: ns and allocations a message.
void message_read_part(const std::string& key) {
  const std::string text = json::Record{{"key", key}, {"top", true}, {"id", 41}, {"cmd", "greet"},
                                        {"args", {{"name", "bench"}}}}.dump();
  constexpr int kReads = 200000;
  const std::size_t before = allocations.load();
  const auto start = Clock::now();
  std::size_t recognised = 0;
  for (int i = 0; i < kReads; ++i) recognised += shell::read_bridge_message(text, key) ? 1 : 0;
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kReads;
  const double made = static_cast<double>(allocations.load() - before) / kReads;
  std::printf("part: the message read alone (shell::read_bridge_message): %.0f ns, %.1f allocations a message%s\n", ns,
              made, recognised == kReads ? "" : " (NOT RECOGNISED)");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void bench(shell::gtk::GtkApp& app) {
  auto* main = app.find_window(app.context().main_window.label);
  if (!main) {
    std::fprintf(stderr, "no main window\n");
    std::exit(1);
  }
  while (!main->loaded) g_main_context_iteration(nullptr, TRUE);
  WebKitWebView* floor = bare_view();

  // Warm both roads.
  measure(main->view, kOurs);
  measure(floor, kFloor);
  std::vector<double> ours_us, floor_us, ours_alloc, floor_alloc;
  for (int r = 0; r < rounds; ++r) {
    auto ours = [&] {
      auto s = measure(main->view, kOurs);
      ours_us.push_back(s.us_per_call);
      ours_alloc.push_back(s.allocations_per_call);
    };
    auto bare = [&] {
      auto s = measure(floor, kFloor);
      floor_us.push_back(s.us_per_call);
      floor_alloc.push_back(s.allocations_per_call);
    };
    if (r % 2 == 0) {
      ours();
      bare();
    } else {
      bare();
      ours();
    }
  }
  const double o = median(ours_us), f = median(floor_us);
  std::printf("greet, page to page, %d calls a series, %d series each, medians:\n", calls, rounds);
  std::printf("greet ours=%.1f floor=%.1f ratio=%.2f (us a call)\n", o, f, o / f);
  std::printf("greet-allocations ours=%.1f floor=%.1f (allocations of this process a call)\n", median(ours_alloc),
              median(floor_alloc));
  message_read_part(std::string(32, '0'));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) calls = std::max(1, std::atoi(argv[1]));
  if (argc > 2) rounds = std::max(1, std::atoi(argv[2]));
  shell::gtk::AppBuilder builder;
  builder.command_handler(app::dispatch_command);
  builder.setup([](const std::shared_ptr<shell::AppHandle>& handle) {
    auto app = std::dynamic_pointer_cast<shell::gtk::GtkApp>(handle);
    // After the setup step has returned, from the loop.
    g_idle_add_once([](gpointer data) { bench(*static_cast<shell::gtk::GtkApp*>(data)); }, app.get());
  });
  auto app = builder.build(app::build_app_context(app::embedded_page()));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  (*app)->run();
}
