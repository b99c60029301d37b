// Relaying a long generation: 200,000 NDJSON lines from a loopback fake
// server through run_stream into the headless AppHandle, against a plain
// client that reads the same reply and does nothing with it.
//   build/release/bench/ollama_stream_bench [lines]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <fmt/format.h>

#include "http/client.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "ollama/streaming/stream_task.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_ollama.hpp"

namespace {

using namespace corvala;
using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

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
  return testing::FakeOllama::generate_reply(std::move(writes));
}

double plain_read(const std::string& base_url) {
  auto client = http::Client::create({std::chrono::seconds(30), {}, http::ProxySettings{}});
  std::promise<std::size_t> done;
  const auto started = Clock::now();
  runtime::spawn([&]() -> Task<void> {
    http::Request request{"POST", base_url + "/api/generate", {{"Content-Type", "application/json"}}, "{}"};
    auto reply = co_await client->send(std::move(request), http::Limit::UntilHead);
    std::size_t bytes = 0;
    while (reply) {
      auto piece = co_await reply->next_piece();
      if (!piece || !*piece) break;
      bytes += (*piece)->size();
    }
    done.set_value(bytes);
  });
  done.get_future().get();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double relay(const std::string& base_url, std::size_t lines) {
  auto app = std::make_shared<shell::HeadlessApp>();
  auto registry = std::make_shared<ollama::StreamRegistry>();
  std::promise<void> done;
  app->on_event = [&](const shell::RecordedEvent& e) {
    if (e.name.ends_with(":done") || e.name.ends_with(":error")) {
      if (e.name.ends_with(":error")) std::fprintf(stderr, "stream failed: %s\n", e.payload.dump().c_str());
      done.set_value();
    }
  };
  auto client = ollama::new_ollama_client({base_url, std::chrono::seconds(30)});
  auto flag = std::make_shared<std::atomic<bool>>(false);
  registry->insert("bench", flag);
  const auto started = Clock::now();
  runtime::spawn(ollama::run_stream(app, std::move(*client), "m", "p", "bench", flag, registry));
  done.get_future().get();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (app->events().size() != lines + 1) std::fprintf(stderr, "expected %zu events, got %zu\n", lines + 1, app->events().size());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t lines = argc > 1 ? std::stoul(argv[1]) : 200000;
  auto reply = reply_of(lines);
  testing::FakeHttpServer server([&](const testing::RecordedRequest&) { return reply; });

  const double plain = plain_read(server.base_url());
  const long plain_rss = peak_rss_kib();
  const double relayed = relay(server.base_url(), lines);
  const long relay_rss = peak_rss_kib();

  auto report = [&](const char* what, double seconds, long rss) {
    std::printf("%-28s %10.0f lines/s %8.3f us/line  peak RSS %ld KiB\n", what, lines / seconds,
                seconds * 1e6 / static_cast<double>(lines), rss);
  };
  std::printf("%zu lines\n", lines);
  report("plain client, reading only", plain, plain_rss);
  report("run_stream into AppHandle", relayed, relay_rss);
  std::printf("relay / plain time ratio: %.2f\n", relayed / plain);
  return 0;
}
