#include <gtest/gtest.h>

#include <future>
#include <random>

#include "ollama/commands.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_task.hpp"
#include "stream_support.hpp"
#include "support/fake_ollama.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;
using testing::Gate;
using testing::Reply;

// Many streams at once, some cancelled at random moments: each ends with
// exactly one final event after its numbered chunks, and the registry ends
// empty. Also meant for the tsan preset.
TEST(StreamConcurrency, TwoHundredStreamsWithRandomCancels) {
  constexpr int kStreams = 200;
  FakeOllama fake;
  fake.on_generate([](const auto&) {
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i) lines.push_back(FakeOllama::line(fmt::format("piece {} ", i)));
    lines.push_back(FakeOllama::line("", true, {{"eval_count", 8}}));
    auto r = FakeOllama::generate_reply(std::move(lines));
    r.piece_delay = 2ms;
    return r;
  });
  auto app = testing::make_app();
  auto registry = *app->state<StreamRegistry>("registry", "test");
  const OllamaClientSettings settings;
  const StreamTimings timings{30s, 3, 100ms, 50ms};
  std::mt19937 random(20261216);
  std::vector<std::string> ids;
  for (int i = 0; i < kStreams; ++i) {
    ids.push_back(fmt::format("stream-{}", i));
    auto answer = testing::run_task(ollama_generate_stream(app, registry, "m", "p", ids.back(), settings, timings));
    ASSERT_TRUE(answer && answer->is_null());
    if (random() % 3 == 0) {
      // Cancel now or a little later, from another task.
      const auto delay = std::chrono::milliseconds(random() % 20);
      runtime::spawn([registry, id = ids.back(), delay]() -> Task<void> {
        co_await runtime::sleep(delay);
        registry->cancel(id);
      });
    }
  }
  ASSERT_TRUE(testing::wait_until_empty(*registry, 60s));
  auto events = app->events();
  int done = 0;
  int cancelled = 0;
  for (const auto& id : ids) {
    auto out = testing::outcome_of(events, id);
    EXPECT_TRUE(out.problems.empty()) << id << ": " << ::testing::PrintToString(out.problems);
    EXPECT_NE(out.done.has_value(), out.error.has_value()) << id;
    if (out.done) {
      ++done;
      EXPECT_EQ(out.contents.size(), 8u) << id;
    }
    if (out.error) {
      ++cancelled;
      EXPECT_TRUE(*out.error == "Stream cancelled by user" ||
                  *out.error == "HTTP request failed: Stream cancelled before connection")
          << id << ": " << *out.error;
    }
  }
  EXPECT_EQ(done + cancelled, kStreams);
}

// The deadline fires while the body is still arriving: the server sends a
// blank line every millisecond, well past the deadline, so the cancelled body
// read and the arriving bytes race in both orders over the many streams. Each
// stream ends with its one time-out event and leaves the registry; nothing is
// touched after it is freed (ASan, TSan).
TEST(StreamConcurrency, DeadlineFiresWhileBytesArrive) {
  constexpr int kRounds = 4;
  constexpr int kStreamsPerRound = 50;
  FakeOllama fake;
  fake.on_generate([](const auto&) {
    auto r = FakeOllama::generate_reply(std::vector<std::string>(3000, "\n"));
    r.piece_delay = 1ms;
    return r;
  });
  auto app = testing::make_app();
  auto registry = *app->state<StreamRegistry>("registry", "test");
  const OllamaClientSettings settings;
  const StreamTimings timings{1s, 3, 100ms, 50ms};
  std::vector<std::string> ids;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      ids.push_back(fmt::format("late-{}-{}", round, i));
      auto answer = testing::run_task(ollama_generate_stream(app, registry, "m", "p", ids.back(), settings, timings));
      ASSERT_TRUE(answer && answer->is_null());
    }
    ASSERT_TRUE(testing::wait_until_empty(*registry, 30s));
  }
  auto events = app->events();
  for (const auto& id : ids) {
    auto out = testing::outcome_of(events, id);
    EXPECT_TRUE(out.problems.empty()) << id << ": " << ::testing::PrintToString(out.problems);
    EXPECT_TRUE(out.contents.empty()) << id;
    EXPECT_FALSE(out.done) << id;
    EXPECT_EQ(out.error, "Stream timed out after 1s") << id;
  }
}

// A command that waits on the network does not hold back a quick one.
TEST(CommandConcurrency, SlowDetectDoesNotHoldBackMemoryStatus) {
  FakeOllama fake;
  auto gate = std::make_shared<Gate>();
  fake.on_version([&](const auto&) {
    auto r = FakeOllama::version_reply("0.5.7");
    r.body = {R"({"version":)", R"("0.5.7"})"};
    r.gates = {{1, gate}};
    return r;
  });
  auto app = testing::make_app();
  auto slow = std::async(std::launch::async, [&] { return testing::call(app, "ollama_detect", json::Value::object()); });
  ASSERT_TRUE(fake.server().wait_for_requests(1, 5s));
  for (int i = 0; i < 20; ++i) {
    auto quick = testing::call(app, "get_memory_status", json::Value::object(), 5s);
    ASSERT_TRUE(quick.ok) << quick.error();
    EXPECT_GT(quick.value["total_mb"].get<std::uint64_t>(), 0u);
  }
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the slow command is still waiting";
  gate->open();
  auto answer = slow.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.dump(), R"({"running":true,"version":"0.5.7","models":[]})");
}

}  // namespace
}  // namespace corvala::ollama
