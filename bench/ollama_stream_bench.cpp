// Relaying a long generation: NDJSON lines from a stand-in local model server
// (a process of its own) through run_stream and the window shell's event hop
// (its queue, a running GLib main loop, one batch of items per window and
// turn, made and dropped where a web view would take it) against a plain
// client that reads the same reply and does nothing with it. A part of the
// path: the web view and the page are left out (bench/window/relay has the
// whole path).
//
// The two sides run in the same process with the product's allocator, are
// warmed first and are then sampled in turn (plain, relay, plain, relay ...);
// each figure is the median of its samples, and each phase's peak memory is
// measured from a reset of the peak, not the process's peak so far, and shown
// above the idle process (its resident memory before the first phase).
//   build/release/bench/ollama_stream_bench [lines ...]   (default 20000 200000 2000000)
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <mimalloc-new-delete.h>
#include <mimalloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/client.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "ollama/streaming/stream_task.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/gtk/event_delivery.hpp"
#include "shell/gtk/main_thread.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_ollama.hpp"

namespace {

using namespace corvala;
using Clock = std::chrono::steady_clock;

// ---- memory ---------------------------------------------------------------

// A figure of /proc/self/status in KiB: VmHWM is the peak resident memory
// since the last reset, VmRSS the resident memory now.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

long peak_kib() { return status_kib("VmHWM:"); }

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- the server, in a process of its own ----------------------------------

// The reply in TCP writes of 100 lines each, as a busy server's buffers would carry it.
testing::Reply reply_of(std::size_t lines) {
  std::vector<std::string> writes;
  std::string write;
  for (std::size_t i = 0; i < lines; ++i) {
    write += testing::FakeOllama::line(fmt::format("token{} ", i));
    if (i % 100 == 99) writes.push_back(std::exchange(write, {}));
  }
  write += testing::FakeOllama::line("", true, {{"eval_count", lines}, {"total_duration", 123456789}});
  writes.push_back(std::move(write));
  auto reply = testing::FakeOllama::generate_reply(std::move(writes));
  reply.framing = testing::Reply::Framing::Chunked;
  return reply;
}

// Serves "/{lines}/api/generate" until the parent ends; answers the port on `report`.
[[noreturn]] void serve(int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::mutex mutex;
  std::map<std::size_t, testing::Reply> replies;
  testing::FakeHttpServer server([&](const testing::RecordedRequest& r) {
    const std::size_t lines = std::stoul(r.target.substr(1));
    std::lock_guard lock(mutex);
    auto it = replies.find(lines);
    if (it == replies.end()) {
      auto reply = reply_of(lines);
      reply.shared_body = std::make_shared<const std::vector<std::string>>(std::move(reply.body));
      reply.body.clear();
      it = replies.emplace(lines, std::move(reply)).first;
    }
    return it->second;  // its pieces shared, not copied
  });
  const std::uint16_t port = server.port();
  if (write(report, &port, sizeof port) != sizeof port) _exit(1);
  pause();
  _exit(0);
}

std::uint16_t start_server() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  if (fork() == 0) {
    close(fds[0]);
    serve(fds[1]);
  }
  close(fds[1]);
  std::uint16_t port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  return port;
}

// ---- the sink -------------------------------------------------------------

// The window shell's emit path without web views: events go into the GTK
// backend's queue, a GLib main loop on a thread of its own (the GUI thread
// here) takes them a batch at a time and makes each window's items, as the
// shell does; they are dropped where the web view would take them, and the
// page's answer that it ran comes on a later turn of the loop. Two windows, as
// in the product: the main one listens to each stream's three events and the
// page's other events, the mini window to none.
class HopSink : public shell::AppHandle {
 public:
  // Apart, so that the counting of the two threads does not share a cache line.
  alignas(64) std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> failures{0};
  alignas(64) std::atomic<std::size_t> script_bytes{0};
  std::atomic<std::size_t> batches{0};

  HopSink() {
    auto windows = [this] {
      return std::vector<shell::gtk::EventDelivery::Window>{{1, &listeners_}, {2, &mini_listeners_}};
    };
    auto evaluate = [this](std::uint64_t, std::string_view items, shell::gtk::EventDelivery::Ran ran) {
      script_bytes.fetch_add(items.size(), std::memory_order_relaxed);
      batches.fetch_add(1, std::memory_order_relaxed);
      const bool last = items.ends_with(kEndItems);
      shell::gtk::queue_on_main(std::move(ran));
      if (last) on_delivered();
    };
    delivery_ = shell::gtk::EventDelivery::create(shell::gtk::kEventRoomBytes, std::move(windows),
                                                  std::move(evaluate));
  }

  // Main thread: the page listens to these streams' events (and its own).
  void listen_to(int streams) {
    listeners_.clear();
    std::uint64_t id = 0;
    for (const char* name : {"clipboard:new-text", "screenshot:captured", "screenshot:error", "context-menu:action",
                             "mini:set-prompt"}) {
      listeners_.emplace(++id, name);
    }
    for (int i = 0; i < streams; ++i) {
      for (const char* kind : {"chunk", "done", "error"}) {
        listeners_.emplace(++id, fmt::format("ollama:stream:bench-{}:{}", i, kind));
      }
    }
  }

  // Called once everything emitted so far has been made into batches and run.
  std::function<void()> on_delivered;
  // After the last final event: marks the end of what the streams emitted.
  void mark_end() { delivery_->queue().push_item(1, kEndMarker); }

  Task<bool> has_window(std::string) override { co_return false; }
  Task<std::expected<void, std::string>> create_window(shell::WindowSettings) override { co_return none(); }
  Task<std::expected<void, std::string>> show_window(std::string) override { co_return none(); }
  Task<std::expected<void, std::string>> hide_window(std::string) override { co_return none(); }
  Task<std::expected<void, std::string>> focus_window(std::string) override { co_return none(); }
  Task<std::expected<void, std::string>> center_window(std::string) override { co_return none(); }
  Task<std::expected<bool, std::string>> is_window_visible(std::string) override { co_return false; }
  Task<void> room_for_events() override { return delivery_->queue().room(); }

  std::function<void()> on_final;

 protected:
  std::expected<void, std::string> emit_to_all(std::string_view event, const json::Record& payload) override {
    delivery_->queue().push_event(event, payload);
    events.fetch_add(1, std::memory_order_relaxed);
    if (event.ends_with(":error")) failures.fetch_add(1);
    if (event.ends_with(":done") || event.ends_with(":error")) on_final();
    return {};
  }
  // As the GTK backend does: the whole burst into the queue at once.
  std::expected<void, std::string> emit_all_to_all(shell::EventBatch& batch) override {
    events.fetch_add(batch.size(), std::memory_order_relaxed);
    delivery_->queue().push(batch);
    return {};
  }

 private:
  static constexpr std::string_view kEndMarker = R"([0,true,"end of the run"])";
  static constexpr std::string_view kEndItems = R"([0,true,"end of the run"]])";
  static std::expected<void, std::string> none() { return std::unexpected(std::string("no windows here")); }

  shell::Listeners listeners_, mini_listeners_;
  std::shared_ptr<shell::gtk::EventDelivery> delivery_;
};

// The GUI thread of the benchmark: the default main context's loop.
void start_main_loop() {
  std::promise<void> running;
  std::thread([&running] {
    shell::gtk::mark_main_thread();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    running.set_value();
    g_main_loop_run(loop);
  }).detach();
  running.get_future().get();
}

// ---- the two sides --------------------------------------------------------

std::string url_of(std::uint16_t port, std::size_t lines) { return fmt::format("http://127.0.0.1:{}/{}", port, lines); }

// `streams` plain reads at once; seconds until the last ends.
double plain_read(std::uint16_t port, std::size_t lines, int streams) {
  auto client = http::Client::create({std::chrono::seconds(30), {}, http::ProxySettings{}});
  std::atomic<int> left{streams};
  std::promise<void> done;
  const auto started = Clock::now();
  for (int i = 0; i < streams; ++i) {
    runtime::spawn([&]() -> Task<void> {
      http::Request request{"POST", url_of(port, lines) + "/api/generate", {{"Content-Type", "application/json"}}, "{}"};
      auto reply = co_await client->send(std::move(request), http::Limit::UntilHead);
      // The cheapest read the client offers: every piece into one reused buffer.
      std::string buffer;
      std::size_t bytes = 0;
      while (reply) {
        buffer.clear();
        auto got = co_await reply->append_piece(buffer);
        if (!got || *got == 0) break;
        bytes += *got;
      }
      if (bytes == 0) std::fprintf(stderr, "plain read got nothing\n");
      if (left.fetch_sub(1) == 1) done.set_value();
    });
  }
  done.get_future().get();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double last_events_per_script = 0;  // of the last relay: how many events each window's batch carried

// `streams` relays at once; seconds until the last event has been delivered.
double relay(std::uint16_t port, std::size_t lines, int streams) {
  static auto sink = std::make_shared<HopSink>();  // one shell for the whole run, as in the product
  shell::gtk::run_on_main([&] { sink->listen_to(streams); });
  sink->events = 0;
  sink->failures = 0;
  sink->batches = 0;
  auto registry = std::make_shared<ollama::StreamRegistry>();
  std::atomic<int> left{streams};
  std::promise<void> done;
  sink->on_final = [&] {
    if (left.fetch_sub(1) == 1) sink->mark_end();
  };
  sink->on_delivered = [&] { done.set_value(); };
  const auto started = Clock::now();
  for (int i = 0; i < streams; ++i) {
    auto client = ollama::new_ollama_client({url_of(port, lines), std::chrono::seconds(30)});
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const std::string id = fmt::format("bench-{}", i);
    registry->insert(id, flag);
    runtime::spawn(ollama::run_stream(sink, std::move(*client), "m", "p", id, flag, registry));
  }
  done.get_future().get();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::size_t expected = (lines + 1) * static_cast<std::size_t>(streams);
  if (sink->failures > 0 || sink->events != expected) {
    std::fprintf(stderr, "expected %zu events, got %zu (%zu failed streams)\n", expected, sink->events.load(),
                 sink->failures.load());
  }
  last_events_per_script = static_cast<double>(sink->events) / std::max<std::size_t>(1, sink->batches);
  return seconds;
}

struct Figures {
  std::vector<double> seconds;
  long peak_kib = 0;

  double median() const {
    auto s = seconds;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

long idle_kib = 0;  // resident memory of the idle process, before the first phase

void measure(std::uint16_t port, std::size_t lines, int streams, int samples) {
  // Warm both sides: the server builds its reply, the allocator and the
  // runtime's threads reach their working sizes.
  plain_read(port, lines, streams);
  relay(port, lines, streams);
  Figures plain, relayed;
  for (int i = 0; i < samples; ++i) {
    reset_peak();
    plain.seconds.push_back(plain_read(port, lines, streams));
    plain.peak_kib = std::max(plain.peak_kib, peak_kib());
    reset_peak();
    relayed.seconds.push_back(relay(port, lines, streams));
    relayed.peak_kib = std::max(relayed.peak_kib, peak_kib());
  }
  const double total = static_cast<double>(lines) * streams;
  auto report = [&](const char* what, const Figures& f) {
    std::printf("  %-30s %10.0f lines/s %8.3f us/line  phase peak %7ld KiB (%+.1f MiB over idle)\n", what,
                total / f.median(), f.median() * 1e6 / total, f.peak_kib, (f.peak_kib - idle_kib) / 1024.0);
  };
  std::printf("%zu lines x %d stream%s, median of %d interleaved samples\n", lines, streams, streams == 1 ? "" : "s",
              samples);
  report("plain client, reading only", plain);
  report("run_stream through the hop", relayed);
  std::printf("  relay / plain time ratio: %.2f (%.0f events a window's batch in the last relay)\n",
              relayed.median() / plain.median(), last_events_per_script);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {20000, 200000, 2000000};
  const std::uint16_t port = start_server();  // before the runtime and the loop start their threads
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // As the program's entry does: a worker that comes to rest hands back what its heap keeps.
  runtime::set_worker_rest_hook([] { mi_collect(false); });
#endif
  start_main_loop();
  runtime::io();
  idle_kib = status_kib("VmRSS:");
  std::printf("idle process: %ld KiB resident\n", idle_kib);
  for (auto lines : sizes) measure(port, lines, 1, lines >= 2000000 ? 5 : 15);
  measure(port, 20000, 50, 9);
  return 0;
}
