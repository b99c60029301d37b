// Relaying a long generation: NDJSON lines from a stand-in local model server
// (a process of its own) through run_stream into a sink that turns every event
// into the script a window would run and drops it, against a plain client that
// reads the same reply and does nothing with it.
//
// The two sides run in the same process with the product's allocator, are
// warmed first and are then sampled in turn (plain, relay, plain, relay ...);
// each figure is the median of its samples, and each phase's peak memory is
// measured from a reset of the peak, not the process's peak so far.
//   build/release/bench/ollama_stream_bench [lines ...]   (default 20000 200000 2000000)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <mimalloc-new-delete.h>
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
#include <vector>

#include <fmt/format.h>

#include "http/client.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "ollama/streaming/stream_task.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_ollama.hpp"

namespace {

using namespace corvala;
using Clock = std::chrono::steady_clock;

// ---- memory ---------------------------------------------------------------

// Peak resident memory since the last reset (VmHWM), in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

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
    if (it == replies.end()) it = replies.emplace(lines, reply_of(lines)).first;
    return it->second;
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

// What the window shell does with an event, without a window: the payload is
// written out as script text (which crosses to the GUI thread), made into the
// script that calls the page's listener, and dropped.
class ScriptSink : public shell::AppHandle {
 public:
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> script_bytes{0};
  std::atomic<std::size_t> failures{0};
  std::function<void()> on_final;

  Task<bool> has_window(std::string) override { co_return false; }
  Task<std::expected<void, std::string>> create_window(shell::WindowSettings) override { co_return none(); }
  Task<std::expected<void, std::string>> show_window(std::string) override { co_return none(); }
  Task<std::expected<void, std::string>> hide_window(std::string) override { co_return none(); }
  Task<std::expected<void, std::string>> focus_window(std::string) override { co_return none(); }
  Task<std::expected<void, std::string>> center_window(std::string) override { co_return none(); }
  Task<std::expected<bool, std::string>> is_window_visible(std::string) override { co_return false; }

 protected:
  std::expected<void, std::string> emit_to_all(std::string_view event, const json::Record& payload) override {
    const std::string text = shell::script_text(payload);
    const std::string script = shell::event_script_with_text({1}, event, text);
    script_bytes.fetch_add(script.size(), std::memory_order_relaxed);
    events.fetch_add(1, std::memory_order_relaxed);
    if (event.ends_with(":error")) failures.fetch_add(1);
    if (event.ends_with(":done") || event.ends_with(":error")) on_final();
    return {};
  }

 private:
  static std::expected<void, std::string> none() { return std::unexpected(std::string("no windows here")); }
};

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

// `streams` relays at once; seconds until the last final event.
double relay(std::uint16_t port, std::size_t lines, int streams) {
  auto sink = std::make_shared<ScriptSink>();
  auto registry = std::make_shared<ollama::StreamRegistry>();
  std::atomic<int> left{streams};
  std::promise<void> done;
  sink->on_final = [&] {
    if (left.fetch_sub(1) == 1) done.set_value();
  };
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
    std::printf("  %-30s %10.0f lines/s %8.3f us/line  phase peak %7ld KiB\n", what, total / f.median(),
                f.median() * 1e6 / total, f.peak_kib);
  };
  std::printf("%zu lines x %d stream%s, median of %d interleaved samples\n", lines, streams, streams == 1 ? "" : "s",
              samples);
  report("plain client, reading only", plain);
  report("run_stream into a script sink", relayed);
  std::printf("  relay / plain time ratio: %.2f\n", relayed.median() / plain.median());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {20000, 200000, 2000000};
  const std::uint16_t port = start_server();  // before the runtime starts its threads
  for (auto lines : sizes) measure(port, lines, 1, lines >= 2000000 ? 3 : 7);
  measure(port, 20000, 50, 5);
  return 0;
}
