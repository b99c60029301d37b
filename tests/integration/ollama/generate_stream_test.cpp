#include <gtest/gtest.h>

#include "http/client.hpp"
#include "ollama/streaming/generate_stream.hpp"
#include "support/fake_ollama.hpp"
#include "support/run_task.hpp"

namespace corvala::ollama {
namespace {

using testing::FakeHttpServer;
using testing::FakeOllama;
using testing::Reply;

// Every item of the reader, written short: "chunk <response>[ done]",
// "parse <text>" or "http"; then "end", and the reader stays ended.
Task<std::vector<std::string>> read_all(std::string url) {
  std::vector<std::string> items;
  auto client = http::Client::create({std::chrono::seconds(5), {}, http::ProxySettings{}});
  http::Request request{"POST", std::move(url), {}, "{}"};
  auto reply = co_await client->send(std::move(request), http::Limit::UntilHead);
  if (!reply) co_return items;
  auto reader = generate_stream(std::move(*reply));
  for (;;) {
    auto item = co_await reader.next();
    if (!item) break;
    if (*item) {
      items.push_back("chunk " + (*item)->response.value_or("<none>") + ((*item)->done ? " done" : ""));
    } else if (item->error().kind == OllamaError::Kind::Parse) {
      items.push_back("parse " + item->error().text);
    } else {
      items.push_back("http");
    }
  }
  items.push_back("end");
  if (co_await reader.next()) items.push_back("an item after the end");
  co_return items;
}

TEST(GenerateStream, ItemsAsLinesArrive) {
  using L = FakeOllama;
  const std::string snowman = "\xE2\x98\x83";
  const auto snow_line = L::line("a" + snowman + "b");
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
         auto r = L::generate_reply({L::line("a"), L::line("b"), L::line("c")});
         r.reset_after = 2;
         r.piece_delay = std::chrono::milliseconds(10);
         return r;
       }(),
       {"chunk a", "chunk b", "http", "end"}},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const auto&) { return c.reply; });
    auto items = testing::run_task(read_all(server.base_url() + "/api/generate"));
    EXPECT_EQ(items, c.items) << c.name;
  }
}

}  // namespace
}  // namespace corvala::ollama
