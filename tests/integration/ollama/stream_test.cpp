#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "ollama/commands.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_task.hpp"
#include "stream_support.hpp"
#include "support/fake_ollama.hpp"
#include "support/once_cancelled.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;
using testing::Gate;
using testing::Reply;
using testing::StreamOutcome;
using testing::run_task;
using testing::wait_for_stream;
using testing::wait_until_empty;
using Value = json::Value;

const StreamTimings kQuick{5s, 3, 100ms, 50ms};

class Streams : public ::testing::Test {
 protected:
  std::shared_ptr<shell::HeadlessApp> app = testing::make_app();
  std::shared_ptr<StreamRegistry> registry = *app->state<StreamRegistry>("registry", "test");
  OllamaClientSettings settings;

  CommandResult start(std::string id, const StreamTimings& timings = kQuick, std::string prompt = "hello") {
    return run_task(ollama_generate_stream(app, registry, "llama3.2", std::move(prompt), std::move(id), settings,
                                           timings));
  }

  StreamOutcome run(std::string id, const StreamTimings& timings = kQuick) {
    auto answer = start(id, timings);
    EXPECT_TRUE(answer && answer->is_null()) << (answer ? answer->dump() : answer.error());
    auto out = wait_for_stream(*app, id);
    EXPECT_TRUE(out.problems.empty()) << ::testing::PrintToString(out.problems);
    EXPECT_TRUE(wait_until_empty(*registry)) << "the id stays in the registry";
    return out;
  }
};

struct DoneWith {
  std::uint64_t total_chunks;
  std::optional<std::uint64_t> total_duration_ms;
  std::optional<std::uint64_t> eval_count;
};

std::string line_without_response(bool done) {
  return Value{{"model", "m"}, {"created_at", "t"}, {"done", done}}.dump() + "\n";
}

TEST_F(Streams, EndWithOneDoneOrErrorEvent) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string ten_thousand(10000, 'a');
  const std::string at_boundary = std::string(4095, 'b') + euro + "tail";
  const std::string accented = "h\xC3\xA9llo w\xC3\xB6rld";  // "héllo wörld"
  const auto accented_line = FakeOllama::line(accented);
  const auto split_at = accented_line.find("\xC3") + 1;  // inside the first two-byte character
  const Value totals{{"total_duration", 1999999}, {"eval_count", 42}};
  using L = FakeOllama;
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> contents;
    std::optional<DoneWith> done;
    std::string error_start;  // with no done
  } cases[] = {
      {"10,000 bytes in the done line", L::generate_reply({L::line(ten_thousand, true, totals)}),
       {std::string(4096, 'a'), std::string(4096, 'a'), std::string(1808, 'a')}, DoneWith{3, 1, 42}},
      {"a 3-byte character at the boundary", L::generate_reply({L::line(at_boundary, true)}),
       {std::string(4095, 'b'), euro + "tail"}, DoneWith{2, {}, {}}},
      {"empty and absent response use no sequence",
       L::generate_reply({L::line(""), line_without_response(false), L::line("x"), L::line(""), L::line("", true, totals)}),
       {"x"}, DoneWith{1, 1, 42}},
      {"first line done with empty response", L::generate_reply({L::line("", true, totals)}), {}, DoneWith{0, 1, 42}},
      {"no done line", L::generate_reply({L::line("a"), L::line("b")}), {"a", "b"}, DoneWith{2, {}, {}}},
      {"empty body", L::generate_reply({}), {}, DoneWith{0, {}, {}}},
      {"done in the middle ends the stream", L::generate_reply({L::line("a", true), L::line("b")}), {"a"},
       DoneWith{1, {}, {}}},
      {"lines split across writes", L::generate_reply({"{\"model\":\"m\",\"crea", "ted_at\":\"t\",\"respo",
                                                      "nse\":\"abc\",\"done\":false}\n\n\n", L::line("d")}),
       {"abc", "d"}, DoneWith{2, {}, {}}},
      {"a character split between two writes",
       [&] {
         auto r = L::generate_reply({accented_line.substr(0, split_at), accented_line.substr(split_at), L::line("!")});
         r.piece_delay = 30ms;  // separate reads, most likely; the text must be whole either way
         return r;
       }(),
       {accented, "!"}, DoneWith{2, {}, {}}},
      {"a bad line ends the stream", L::generate_reply({L::line("a"), "{not json}\n", L::line("b")}), {"a"}, {},
       "Streaming error: Failed to parse response: Failed to parse chunk: key must be a string at line 1 column 2 - "
       "Line: {not json}"},
      {"a line of two blanks", L::generate_reply({"  \n", L::line("b")}), {}, {},
       "Streaming error: Failed to parse response: Failed to parse chunk: EOF while parsing a value at line 1 column 2 "
       "- Line:   "},
      {"a line that is not UTF-8",
       L::generate_reply({L::line("a"), "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"\xFF\",\"done\":false}\n"}),
       {"a"}, {},
       "Streaming error: Failed to parse response: Failed to parse chunk: invalid unicode code point"},
      {"reset after two lines",
       [&] {
         auto r = L::generate_reply({L::line("a"), L::line("b"), L::line("c")});
         r.reset_after = 2;
         r.piece_delay = 10ms;
         return r;
       }(),
       {"a", "b"}, {}, "Streaming error: HTTP request failed: "},
      {"404 with a body", Reply::text(404, R"({"error":"model 'x' not found"})"), {}, {},
       R"(HTTP request failed: HTTP 404 Not Found: {"error":"model 'x' not found"})"},
  };
  FakeOllama fake;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on_generate([&](const auto&) { return c.reply; });
    const auto before = fake.server().request_count();
    auto out = run(fmt::format("case-{}", n++));
    EXPECT_EQ(out.contents, c.contents);
    EXPECT_EQ(fake.server().request_count() - before, 1u) << "one request, no retry";
    if (c.done) {
      ASSERT_TRUE(out.done) << out.error.value_or("");
      EXPECT_EQ((*out.done)["total_chunks"], c.done->total_chunks);
      EXPECT_EQ((*out.done)["total_duration_ms"],
                c.done->total_duration_ms ? json::Record(*c.done->total_duration_ms) : json::Record(nullptr));
      EXPECT_EQ((*out.done)["eval_count"], c.done->eval_count ? json::Record(*c.done->eval_count) : json::Record(nullptr));
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_TRUE(out.error->starts_with(c.error_start)) << *out.error;
    }
  }
}

// An error reply's body is read for the message only up to 64 KiB, and a
// character is never cut in two.
TEST_F(Streams, ErrorBodyIsReadOnlyForItsMessage) {
  FakeOllama fake;
  const std::string euro = "\xE2\x82\xAC";
  const std::string body = std::string(65535, 'e') + euro + std::string(1 << 20, 'f');
  fake.on_generate([&](const auto&) { return Reply::text(500, body); });
  auto out = run("big-error");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "HTTP request failed: HTTP 500 Internal Server Error: " + std::string(65535, 'e'));
}

TEST_F(Streams, RequestAsTheServerSeesIt) {
  FakeOllama fake;
  ASSERT_TRUE(start("req", kQuick, "Say \"hi\"") );
  wait_for_stream(*app, "req");
  auto seen = fake.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/generate");
  EXPECT_EQ(seen[0].body, R"({"model":"llama3.2","prompt":"Say \"hi\"","stream":true})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(Streams, NotRunningAfterEveryAttempt) {
  auto started = std::chrono::steady_clock::now();
  auto out = run("gone");
  EXPECT_EQ(out.error, "Ollama service not running");
  EXPECT_TRUE(out.contents.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kQuick.retry_pause);
}

// The product's own timings: three attempts 5 s apart.
TEST_F(Streams, NotRunningWithTheProductsTimings) {
  auto started = std::chrono::steady_clock::now();
  auto out = run("gone-real", StreamTimings{});
  EXPECT_EQ(out.error, "Ollama service not running");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 10s);
}

TEST_F(Streams, TimeoutsAreRetried) {
  FakeOllama fake;
  settings.time_limit = 150ms;
  fake.on_generate([](const auto&) {
    Reply r;
    r.stall_head = true;
    return r;
  });
  auto out = run("slow");
  EXPECT_EQ(out.error, "Request timeout");
  EXPECT_EQ(fake.server().request_count(), 3u);
}

TEST_F(Streams, DeadlineEndsALongStream) {
  FakeOllama fake;
  fake.on_generate([](const auto&) {
    auto r = FakeOllama::generate_reply({FakeOllama::line("a"), FakeOllama::line("b")});
    r.stall_after = 1;
    return r;
  });
  auto out = run("long", StreamTimings{1s, 3, 100ms, 50ms});
  EXPECT_EQ(out.contents, std::vector<std::string>{"a"});
  EXPECT_EQ(out.error, "Stream timed out after 1s");
}

TEST_F(Streams, CancelDuringThePauseIsNoticedAtOnce) {
  FakeOllama fake;
  settings.time_limit = 100ms;
  fake.on_generate([](const auto&) {
    Reply r;
    r.stall_head = true;
    return r;
  });
  const StreamTimings timings{60s, 3, 5s, 50ms};
  ASSERT_TRUE(start("pause", timings));
  ASSERT_TRUE(fake.server().wait_for_requests(1, 5s));
  std::this_thread::sleep_for(300ms);  // well into the 5 s pause (or just before it: the same outcome)
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(run_task(ollama_cancel_stream(registry, "pause")).value(), true);
  auto out = wait_for_stream(*app, "pause");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  EXPECT_EQ(out.error, "HTTP request failed: Stream cancelled during retry backoff");
  EXPECT_TRUE(wait_until_empty(*registry));
  EXPECT_EQ(fake.server().request_count(), 1u);
}

// A server that has gone quiet (no reply head yet, a head but no line, a line
// whose bytes trickle in) cannot hold a cancel back: the stream ends at once
// with its one error event and its connection is closed, so the server stops
// working for nobody. Without a cancel the deadline ends it the same way.
TEST_F(Streams, ASilentServerDoesNotHoldBackACancelOrTheDeadline) {
  using L = FakeOllama;
  const std::string line = L::line("never whole");
  struct Case {
    const char* name;
    std::function<Reply()> reply;
    std::string cancelled;
  } cases[] = {
      {"no reply head", [] { Reply r; r.stall_head = true; return r; },
       "HTTP request failed: Stream cancelled before connection"},
      {"a head, no line", [] { auto r = L::generate_reply({L::line("x")}); r.stall_after = 0; return r; },
       "Stream cancelled by user"},
      {"a line trickling in",
       [&] {
         std::vector<std::string> bytes;
         for (char c : line) bytes.emplace_back(1, c);
         auto r = L::generate_reply(bytes);
         r.piece_delay = 100ms;
         return r;
       },
       "Stream cancelled by user"},
  };
  FakeOllama fake;
  int n = 0;
  for (const auto& c : cases) {
    for (bool cancel : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, cancel ? "cancelled" : "deadline"));
      fake.on_generate([&](const auto&) { return c.reply(); });
      const std::string id = fmt::format("silent-{}", n++);
      const auto requests = fake.server().request_count();
      const auto closes = fake.server().client_close_count();
      // The product's time limit for the reply head; the deadline far off when cancelling.
      const StreamTimings timings{cancel ? 60s : 1s, 3, 5s, 50ms};
      const auto started = std::chrono::steady_clock::now();
      ASSERT_TRUE(start(id, timings));
      ASSERT_TRUE(fake.server().wait_for_requests(requests + 1, 5s));
      auto ended_by = started + timings.deadline;
      if (cancel) {
        std::this_thread::sleep_for(300ms);  // the head, or the first bytes, have come
        ended_by = std::chrono::steady_clock::now();
        EXPECT_EQ(run_task(ollama_cancel_stream(registry, id)).value(), true);
      }
      auto out = wait_for_stream(*app, id, 10s);
      // Noticed at once, not at the client's time limit or the deadline.
      EXPECT_LT(std::chrono::steady_clock::now() - ended_by, 1s);
      EXPECT_TRUE(out.problems.empty()) << ::testing::PrintToString(out.problems);
      EXPECT_TRUE(out.contents.empty());
      EXPECT_EQ(out.error, cancel ? c.cancelled : "Stream timed out after 1s");
      EXPECT_TRUE(wait_until_empty(*registry));
      EXPECT_TRUE(fake.server().wait_for_client_closes(closes + 1, 2s)) << "the connection stays open";
      EXPECT_EQ(fake.server().request_count(), requests + 1);
      EXPECT_EQ(run_task(ollama_cancel_stream(registry, id)).value(), false);
    }
  }
}

TEST_F(Streams, CancelBeforeTheFirstAttempt) {
  auto client = new_ollama_client(settings);
  ASSERT_TRUE(client);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  registry->insert("early", flag);
  run_task(run_stream(app, std::move(*client), "m", "p", "early", flag, registry, kQuick));
  auto out = testing::outcome_of(app->events(), "early");
  EXPECT_EQ(out.error, "HTTP request failed: Stream cancelled before connection");
  EXPECT_EQ(registry->size(), 0u);
}

TEST_F(Streams, CancelWhileStreaming) {
  // A cancel that comes just before the next item: whichever is seen first
  // decides. Here the flag is looked at only every 5 s, so the item comes
  // first: a line gives the cancelled message, the end of the reply gives the
  // done event.
  const StreamTimings timings{10s, 3, 100ms, 5s};
  for (bool another_line : {true, false}) {
    SCOPED_TRACE(another_line);
    FakeOllama fake;
    auto gate = std::make_shared<Gate>();
    fake.on_generate([&](const auto&) {
      std::vector<std::string> lines{FakeOllama::line("first")};
      if (another_line) lines.push_back(FakeOllama::line("second"));
      auto r = FakeOllama::generate_reply(lines);
      r.gates = {{1, gate}};
      return r;
    });
    const std::string id = another_line ? "user-a" : "user-b";
    const auto before = app->events().size();
    ASSERT_TRUE(start(id, timings));
    ASSERT_TRUE(app->wait_for_events(before + 1, 5s));
    EXPECT_EQ(run_task(ollama_cancel_stream(registry, id)).value(), true);
    EXPECT_EQ(run_task(ollama_cancel_stream(registry, id)).value(), true);  // still there, still true
    gate->open();
    auto out = wait_for_stream(*app, id);
    EXPECT_TRUE(out.problems.empty());
    EXPECT_EQ(out.contents, std::vector<std::string>{"first"});
    if (another_line) {
      EXPECT_EQ(out.error, "Stream cancelled by user");
    } else {
      EXPECT_TRUE(out.done);
    }
    EXPECT_TRUE(wait_until_empty(*registry));
    EXPECT_EQ(run_task(ollama_cancel_stream(registry, id)).value(), false);
  }
}

// A throw in the stream's work (here from emitting a chunk, as a library
// might throw) ends the stream at once with its one error event; it does not
// wait for the deadline.
TEST_F(Streams, AThrowInTheWorkEndsTheStreamAtOnce) {
  FakeOllama fake;
  fake.on_generate([](const auto&) { return FakeOllama::generate_reply({FakeOllama::line("a"), FakeOllama::line("b", true)}); });
  app->on_event = [](const shell::RecordedEvent& e) {
    if (e.name.ends_with(":chunk")) throw std::runtime_error("the windows are gone");
  };
  // The deadline far beyond the wait below: reaching it would be the fault.
  auto out = run("thrown", StreamTimings{60s, 3, 100ms, 50ms});
  app->on_event = nullptr;
  EXPECT_EQ(out.contents, std::vector<std::string>{"a"});  // recorded before the observer threw
  EXPECT_EQ(out.error, "Streaming error: the windows are gone");
  EXPECT_FALSE(out.done);
}

// The race of a stream's work against a cancel and its deadline is decided
// in one place, so that the last line and a cancel or the deadline in one
// turn end the stream once. The hook holds the work at its last line: either
// it waits there, past the reach of the cancel, until the other side has won
// (that side ends the stream), or it holds the thread until the other side is
// due and then ends first (the done event ends it).
TEST_F(Streams, TheLastLineAndACancelOrTheDeadlineInOneTurnEndTheStreamOnce) {
  struct Context {
    std::shared_ptr<StreamRegistry> registry;
    std::string id;
    std::chrono::steady_clock::duration deadline, cancel_check;
    std::atomic<bool> held = false;  // the work reached its last line
  };
  auto hold_thread = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
  struct Case {
    const char* name;
    bool by_deadline;  // else a cancel
    std::function<Task<void>(Context&)> at_last_line;
    bool done;  // the done event ends the stream, else the other side's error
  } cases[] = {
      {"the deadline first", true, [](Context&) -> Task<void> { co_await testing::once_cancelled(); }, false},
      {"the last line first, the deadline due", true,
       [&](Context& c) -> Task<void> {
         hold_thread(c.deadline);  // counted from the work's start, before this
         co_return;
       },
       true},
      {"the cancel first", false,
       [](Context& c) -> Task<void> {
         c.registry->cancel(c.id);
         co_await testing::once_cancelled();
       },
       false},
      {"the last line first, the cancel due", false,
       [&](Context& c) -> Task<void> {
         c.registry->cancel(c.id);
         hold_thread(20 * c.cancel_check);
         co_return;
       },
       true},
  };
  FakeOllama fake;
  fake.on_generate([](const auto&) {
    return FakeOllama::generate_reply({FakeOllama::line("a"), FakeOllama::line("b", true, {{"eval_count", 2}})});
  });
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Should the machine be so slow that the deadline comes before the last
    // line, the case is run again with a longer one.
    for (auto deadline = c.by_deadline ? std::chrono::steady_clock::duration(1s) : 60s;; deadline *= 4) {
      auto context = std::make_shared<Context>();
      context->registry = registry;
      context->id = fmt::format("once-{}", n++);
      context->deadline = deadline;
      context->cancel_check = 5ms;
      StreamTimings timings{deadline, 3, 100ms, context->cancel_check};
      timings.at_last_line = [&c, context]() -> Task<void> {
        context->held = true;
        co_await c.at_last_line(*context);
      };
      ASSERT_TRUE(start(context->id, timings));
      ASSERT_TRUE(wait_until_empty(*registry, 60s));
      // Every event is in: the stream emits them all before it leaves the registry.
      auto out = testing::outcome_of(app->events(), context->id);
      if (!context->held && deadline < 60s) continue;
      EXPECT_TRUE(context->held);
      EXPECT_TRUE(out.problems.empty()) << ::testing::PrintToString(out.problems);
      EXPECT_EQ(out.contents, (std::vector<std::string>{"a", "b"}));
      if (c.done) {
        EXPECT_FALSE(out.error) << *out.error;
        ASSERT_TRUE(out.done);
        EXPECT_EQ((*out.done)["eval_count"], 2);
      } else {
        EXPECT_FALSE(out.done);
        EXPECT_EQ(out.error, c.by_deadline ? fmt::format("Stream timed out after {}s",
                                                         std::chrono::duration_cast<std::chrono::seconds>(deadline).count())
                                           : "Stream cancelled by user");
      }
      break;
    }
  }
}

TEST_F(Streams, TwoStreamsUnderOneId) {
  FakeOllama fake;
  auto gate_a = std::make_shared<Gate>();
  auto gate_b = std::make_shared<Gate>();
  fake.on_generate([&](const testing::RecordedRequest& r) {
    const bool first = r.body.find("\"prompt\":\"A\"") != std::string::npos;
    auto reply = FakeOllama::generate_reply({FakeOllama::line(first ? "from A" : "from B"), FakeOllama::line("more")});
    reply.gates = {{1, first ? gate_a : gate_b}};
    return reply;
  });
  ASSERT_TRUE(start("same", kQuick, "A"));
  ASSERT_TRUE(app->wait_for_events(1, 5s));
  ASSERT_TRUE(start("same", kQuick, "B"));
  ASSERT_TRUE(app->wait_for_events(2, 5s));
  // The first stream ends; the second keeps its entry and can still be cancelled.
  gate_a->open();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!testing::outcome_of(app->events(), "same").done && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(registry->size(), 1u);
  EXPECT_EQ(run_task(ollama_cancel_stream(registry, "same")).value(), true);
  gate_b->open();
  ASSERT_TRUE(wait_until_empty(*registry));
  std::vector<std::string> finals;
  for (const auto& e : app->events()) {
    if (e.name.ends_with(":done")) finals.push_back("done");
    if (e.name.ends_with(":error")) finals.push_back(e.payload["message"].get<std::string>());
  }
  EXPECT_EQ(finals, (std::vector<std::string>{"done", "Stream cancelled by user"}));
}

TEST_F(Streams, RequestIdsThatCannotNameEvents) {
  FakeOllama fake;
  EXPECT_EQ(start("").error(), "request_id must not be empty");
  for (const char* id : {" ", "a b", "x.y", "id\n", "ü?"}) {
    EXPECT_EQ(start(id).error(), "request_id may hold only letters, digits, '-', '/', ':' and '_'") << id;
  }
  EXPECT_TRUE(start("ünïcödé-ok/1:2_3").has_value());
  wait_for_stream(*app, "ünïcödé-ok/1:2_3");
  EXPECT_TRUE(wait_until_empty(*registry));
  EXPECT_EQ(fake.server().request_count(), 1u);
}

// A stream started around the command's check still ends cleanly: its events
// fail, the error goes to standard error, and the id is removed.
TEST_F(Streams, EventsThatCannotBeEmitted) {
  FakeOllama fake;
  fake.on_generate([](const auto&) { return FakeOllama::generate_reply({FakeOllama::line("a")}); });
  auto client = new_ollama_client(settings);
  ASSERT_TRUE(client);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  registry->insert("a b", flag);
  ::testing::internal::CaptureStderr();
  run_task(run_stream(app, std::move(*client), "m", "p", "a b", flag, registry, kQuick));
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[ollama] failed to emit error event for a b: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace corvala::ollama
