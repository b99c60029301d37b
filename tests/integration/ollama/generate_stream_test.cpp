/*
 * Tests the line reader over a streamed generate reply. A fake HTTP server writes scripted pieces,
 * open_reply sends a POST and returns once the response head is in, and read_all pulls items from
 * generate_stream until it yields nothing, writing each one short. The case table checks how split
 * lines, blank lines, bad JSON, a split multibyte character, over-long lines and a reset
 * connection turn into chunk, parse and http items. The second test shares one LineBudget between
 * readers: a reader that would exceed it gets an error item, and held bytes return to zero once
 * readers are dropped.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "http/client.hpp"
#include "ollama/streaming/generate_stream.hpp"
#include "support/fake_ollama.hpp"
#include "runtime/race.hpp"
#include "support/run_task.hpp"

namespace corvala::ollama {
namespace {

using testing::FakeHttpServer;
using testing::FakeOllama;
using testing::Reply;

// An item written short: "chunk <response>[ done]", "parse <text>" or "http".
std::string short_text(const StreamItem& item) {
  // Any error that is not of kind Parse collapses to "http", so transport failures compare equal
  // whatever their message says.
  if (item) return "chunk " + item->response.value_or("<none>") + (item->done ? " done" : "");
  if (item.error().kind == OllamaError::Kind::Parse) return "parse " + item.error().text;
  return "http";
}

Task<http::Response> open_reply(std::string url) {
  auto client = http::Client::create({std::chrono::seconds(5), {}, http::ProxySettings{}});
  http::Request request{"POST", std::move(url), {}, "{}"};
  // UntilHead lets the send finish once the head has arrived, leaving the body for the stream
  // reader; a failed send is passed on as a default-constructed Response, not as an error.
  auto reply = co_await client->send(std::move(request), http::Limit::UntilHead);
  co_return reply ? std::move(*reply) : http::Response();
}

// Every item of the reader, written short; then "end", and the reader stays ended.
Task<std::vector<std::string>> read_all(std::string url) {
  std::vector<std::string> items;
  auto reader = generate_stream(co_await open_reply(std::move(url)));
  for (;;) {
    auto item = co_await reader.next();
    if (!item) break;
    items.push_back(short_text(*item));
  }
  items.push_back("end");
  // One more next() after the end checks that the reader stays ended; any item there adds an entry
  // that makes the comparison fail.
  if (co_await reader.next()) items.push_back("an item after the end");
  co_return items;
}

TEST(GenerateStream, ItemsAsLinesArrive) {
  using L = FakeOllama;
  const std::string snowman = "\xE2\x98\x83";
  const auto snow_line = L::line("a" + snowman + "b");
  // find gives the index of the character's first byte, so the second write starts with its last
  // byte; the case expects the character whole, so the reader must join bytes across writes before
  // decoding.
  const auto cut = snow_line.find("\xE2") + 2;  // two of the character's three bytes
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> items;
  } cases[] = {
      {"two lines in one write", L::generate_reply({L::line("a") + L::line("b")}), {"chunk a", "chunk b", "end"}},
      {"one line in three writes",
       L::generate_reply({L::line("abc").substr(0, 5), L::line("abc").substr(5, 20), L::line("abc").substr(25)}),
       {"chunk abc", "end"}},
      {"empty lines give nothing", L::generate_reply({"\n\n" + L::line("a") + "\n\r\n"}),
       {"chunk a", "parse Failed to parse chunk: EOF while parsing a value at line 1 column 1 - Line: \r", "end"}},
      {"the last line without a line feed", L::generate_reply({L::line("a"), R"({"model":"m","created_at":"t","done":true})"}),
       {"chunk a", "end"}},
      {"done in the middle, more after", L::generate_reply({L::line("a", true), L::line("b")}),
       {"chunk a done", "chunk b", "end"}},
      {"a bad line costs only that line", L::generate_reply({L::line("a"), "[\"m\"]\n", L::line("b")}),
       {"chunk a", "parse Failed to parse chunk: invalid length 1, expected struct GenerateChunk with 10 elements at line 1 column 5 - Line: [\"m\"]",
        "chunk b", "end"}},
      {"a missing field", L::generate_reply({R"({"model":"m","done":false})" "\n"}),
       {R"(parse Failed to parse chunk: missing field `created_at` at line 1 column 26 - Line: {"model":"m","done":false})",
        "end"}},
      {"a character split between writes", L::generate_reply({snow_line.substr(0, cut), snow_line.substr(cut)}),
       {"chunk a" + snowman + "b", "end"}},
      {"a line that is not UTF-8", L::generate_reply({"{\"model\":\"\xC3\",\"created_at\":\"t\",\"done\":false}\n"}),
       {"parse Failed to parse chunk: invalid unicode code point at line 1 column 12 - Line: {\"model\":\"\xEF\xBF\xBD\","
        "\"created_at\":\"t\",\"done\":false}",
        "end"}},
      {"a line without a line feed past 16 MiB", L::generate_reply({L::line("a"), std::string(17 << 20, 'x'), L::line("b")}),
       {"chunk a", "parse line from server longer than 16 MiB", "end"}},
      {"a line of 16 MiB is read", L::generate_reply({std::string(16 << 20, ' ') + L::line("big")}),
       {"chunk big", "end"}},
      {"a long bad line is shown cut", L::generate_reply({std::string(1023, 'y') + snowman + "zzz\n"}),
       {"parse Failed to parse chunk: expected value at line 1 column 1 - Line: " + std::string(1023, 'y') + "\u2026",
        "end"}},
      {"transport failure after two lines",
       [&] {
         // Three lines are scripted, but the connection resets after two pieces, so "c" never
         // arrives and the reset shows as "http".
         auto r = L::generate_reply({L::line("a"), L::line("b"), L::line("c")});
         r.reset_after = 2;
         // The 10 ms delay keeps each line a separate write, so the first two arrive as chunks
         // before the reset.
         r.piece_delay = std::chrono::milliseconds(10);
         return r;
       }(),
       {"chunk a", "chunk b", "http", "end"}},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps one case's reply state from reaching the next.
    FakeHttpServer server([&](const auto&) { return c.reply; });
    auto items = testing::run_task(read_all(server.base_url() + "/api/generate"));
    EXPECT_EQ(items, c.items) << c.name;
  }
}

// The readers' buffers together stay within their budget: one that would pass
// it ends with an error item that says so, however short its lines. Each gives back what it held when it
// is done, dropped in the middle of a line included, and a long line handed on
// gives its buffer back while the stream goes on.
TEST(GenerateStream, AllReadersTogetherStayWithinTheirBudget) {
  using L = FakeOllama;
  using namespace std::chrono_literals;
  // 2 << 20 is 2,097,152 bytes, shared by every reader built with this budget.
  LineBudget budget(2 << 20);
  // 1200 << 10 is 1,228,800 bytes, more than half the budget: two such lines need 2,457,600 bytes,
  // so two cannot be held at once.
  const std::string long_text(1200 << 10, 'x');
  const std::string long_line = L::line(long_text);
  FakeHttpServer holder([&](const auto&) {
    // All but the last 10 bytes are sent, then the server stalls, so this reader keeps about 1.2
    // MiB of unfinished line with no line feed.
    auto r = L::generate_reply({long_line.substr(0, long_line.size() - 10)});
    r.stall_after = 1;
    return r;
  });
  auto more = std::make_shared<testing::Gate>();
  FakeHttpServer other([&](const auto&) {
    auto r = L::generate_reply({long_line, L::line("short")});
    // The long line goes through at once; "short" waits until the gate is opened.
    r.gates = {{1, more}};
    return r;
  });
  auto seen = testing::run_task([&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto item_text = [&](const std::optional<StreamItem>& item) {
      if (!item) return std::string("end");
      if (*item && (*item)->response == long_text) return std::string("chunk <long>");
      return short_text(*item);
    };
    {
      GenerateStream holding(co_await open_reply(holder.base_url() + "/api/generate"), budget);
      // The first reader holds most of the budget in its unfinished line while the second reads.
      auto second = [&]() -> Task<std::string> {
        while (budget.held() < (1100 << 10)) co_await runtime::sleep(5ms);
        GenerateStream reader(co_await open_reply(other.base_url() + "/api/generate"), budget);
        co_return item_text(co_await reader.next());
      };
      // holding.next() stalls for good, so index 1 means the second reader produced its item
      // first.
      auto raced = co_await runtime::first_of(holding.next(), second());
      seen.push_back(raced.index() == 1 ? std::get<1>(raced) : "the holder ended first");
    }
    // Both readers are gone here, the holder still in the middle of a line; "held 0" shows that
    // its bytes came back.
    seen.push_back(fmt::format("held {}", budget.held()));
    {
      GenerateStream reader(co_await open_reply(other.base_url() + "/api/generate"), budget);
      seen.push_back(item_text(co_await reader.next()));
      more->open();
      seen.push_back(item_text(co_await reader.next()));
      // After the long line has been handed on as a chunk, at most two pieces may still be held;
      // more means its buffer was kept.
      const bool small = budget.held() <= 2 * http::Response::kPieceBytes;
      seen.push_back(small ? "given back" : fmt::format("still holds {}", budget.held()));
      seen.push_back(item_text(co_await reader.next()));
    }
    // The last reader has ended, so the budget must be back to zero.
    seen.push_back(fmt::format("held {}", budget.held()));
    co_return seen;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "parse line from server does not fit: the streams being read already hold the 2 MiB they share",
                      "held 0", "chunk <long>", "chunk short", "given back", "end", "held 0"}));
}

}  // namespace
}  // namespace corvala::ollama
