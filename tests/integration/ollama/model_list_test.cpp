/*
 * Checks the detect and list-models commands against a FakeOllama whose version and tags routes
 * are swapped for each case. Each CommandResult is compared as text: its JSON dump on success, or
 * "error: " plus the message. The table covers empty and full model lists, the u64 size limits,
 * HTTP error statuses and malformed JSON, comparing only a prefix where the rest is the JSON
 * reader's own wording. Further tests cover no server listening, a server that stops listening
 * during the version request, and a server that stalls its head or body against a 300 ms request
 * limit.
 */
#include <gtest/gtest.h>

#include "ollama/commands.hpp"
#include "ollama/ollama_client.hpp"
#include "support/fake_ollama.hpp"
#include "support/run_task.hpp"

namespace corvala::ollama {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;
using testing::Reply;
using testing::run_task;
using Route = FakeOllama::Route;

std::string answer_text(const CommandResult& r) { return r ? r->dump() : "error: " + r.error(); }

std::string model_json(const char* size) {
  // The doubled braces are literal braces for fmt; size goes in raw, so cases can put 1.5, -1,
  // null or a value past u64 in that field.
  return fmt::format(R"({{"name":"m","modified_at":"2025-01-01T00:00:00Z","size":{},"digest":"d"}})", size);
}

Route tags_body(std::string body) {
  // The body is captured by value because the Route is called after this function returns.
  return [body](const auto&) { return Reply::json(200, body); };
}

// Both commands against one scripted server; the texts are exact, or a prefix
// where the rest is the JSON reader's own description.
TEST(ModelList, AnswersOfBothCommands) {
  const std::string tags_prefix = "error: Failed to parse response: Failed to parse tags response: ";
  const std::string version_prefix = "error: Failed to parse response: Failed to parse version response: ";
  // An empty list string skips the list-models command for that case.
  struct Case {
    const char* name;
    Route version;  // empty: the server's default
    Route tags;
    std::string detect;  // exact answer, or a prefix ending in ": "
    std::string list;
  } cases[] = {
      {"no models", {}, {}, R"({"running":true,"version":"0.5.7","models":[]})", "[]"},
      {"models in the server's order, extra keys dropped", {},
       [](const auto&) {
         // Entries come as b then a; the expected answer keeps that order and keeps only name,
         // size, digest and modified_at.
         return FakeOllama::tags_reply({FakeOllama::model_entry("b:7b", 5), FakeOllama::model_entry("a:latest", 4)});
       },
       R"({"running":true,"version":"0.5.7","models":[{"name":"b:7b","size":5,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","modified_at":"2025-01-15T10:20:30.123456789+01:00"},{"name":"a:latest","size":4,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","modified_at":"2025-01-15T10:20:30.123456789+01:00"}]})",
       ""},
      {"largest size", {}, tags_body(R"({"models":[)" + model_json("18446744073709551615") + "]}"),
       R"({"running":true,"version":"0.5.7","models":[{"name":"m","size":18446744073709551615,"digest":"d","modified_at":"2025-01-01T00:00:00Z"}]})",
       R"([{"name":"m","size":18446744073709551615,"digest":"d","modified_at":"2025-01-01T00:00:00Z"}])"},
      {"404 on version", [](const auto&) { return Reply::text(404, "404 page not found"); }, {},
       "error: HTTP request failed: HTTP 404 Not Found", "[]"},
      {"version lacks version", [](const auto&) { return Reply::json(200, R"({"v":"1"})"); }, {},
       version_prefix + "missing field `version` at line 1 column 9", "[]"},
      {"version not JSON", [](const auto&) { return Reply::text(200, "0.5.7"); }, {},
       version_prefix + "trailing characters", "[]"},
      {"model lacks digest", {},
       tags_body(R"({"models":[{"name":"m","modified_at":"t","size":1}]})"), tags_prefix + "missing field `digest`",
       tags_prefix + "missing field `digest`"},
      {"fractional size", {}, tags_body(R"({"models":[)" + model_json("1.5") + "]}"),
       tags_prefix + "invalid type: floating point, expected u64 for field `models.size`", tags_prefix + "invalid type: floating point"},
      {"negative size", {}, tags_body(R"({"models":[)" + model_json("-1") + "]}"), tags_prefix + "invalid type: integer, expected u64 for field `models.size`",
       tags_prefix + "invalid type: integer, expected u64 for field `models.size`"},
      {"null size", {}, tags_body(R"({"models":[)" + model_json("null") + "]}"), tags_prefix + "invalid type: null",
       tags_prefix + "invalid type: null"},
      {"size beyond 64 bits", {}, tags_body(R"({"models":[)" + model_json("18446744073709551616") + "]}"),
       tags_prefix, tags_prefix},
      {"duplicated key", {}, tags_body(R"({"models":[],"models":[]})"), tags_prefix + "duplicate field `models`",
       tags_prefix + "duplicate field `models`"},
      {"tags 500", {}, [](const auto&) { return Reply::text(500, "boom"); },
       "error: HTTP request failed: HTTP 500 Internal Server Error", "error: HTTP request failed: HTTP 500 Internal Server Error"},
      {"tags status without a phrase", {}, [](const auto&) { return Reply::text(599, ""); },
       "error: HTTP request failed: HTTP 599 <unknown status code>", "error: HTTP request failed: HTTP 599 <unknown status code>"},
  };
  FakeOllama fake;
  const OllamaClientSettings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes are set on every pass, and an empty Route falls back to version "0.5.7" and no
    // models, so no case's route carries into the next.
    fake.on_version(c.version ? c.version : [](const auto&) { return FakeOllama::version_reply("0.5.7"); });
    fake.on_tags(c.tags ? c.tags : [](const auto&) { return FakeOllama::tags_reply({}); });
    // Counting from here makes the check below see only this case's requests.
    const auto before = fake.server().request_count();
    auto detect = answer_text(run_task(ollama_detect(settings)));
    // Texts starting "error: Failed to parse" are prefixes; for "size beyond 64 bits" only
    // tags_prefix itself is checked.
    if (c.detect.starts_with("error: Failed to parse")) {
      EXPECT_TRUE(detect.starts_with(c.detect)) << detect;
    } else {
      EXPECT_EQ(detect, c.detect);
    }
    // Only the version parse failures match here, since their prefix names the version response;
    // exactly one request shows that detect never asked for tags.
    if (c.detect.find("version") != std::string::npos && c.detect.starts_with("error")) {
      EXPECT_EQ(fake.server().request_count() - before, 1u) << "no tags request after a failed version request";
    }
    if (c.list.empty()) continue;
    auto list = answer_text(run_task(ollama_list_models(settings)));
    if (c.list.starts_with("error: Failed to parse")) {
      EXPECT_TRUE(list.starts_with(c.list)) << list;
    } else {
      EXPECT_EQ(list, c.list);
    }
  }
}

TEST(ModelList, NothingListening) {
  // With nothing listening, detect answers with running false and a null version, while listing
  // models gives an error.
  EXPECT_EQ(answer_text(run_task(ollama_detect())), R"({"running":false,"version":null,"models":[]})");
  EXPECT_EQ(answer_text(run_task(ollama_list_models())), "error: Ollama service not running");
}

TEST(ModelList, ServerGoneBeforeTheTagsRequest) {
  FakeOllama fake;
  fake.on_version([&](const auto&) {
    // The expectation shows that detect reports the service as not running, not as an HTTP or
    // parse error.
    fake.server().stop_listening();  // before the version reply is written
    return FakeOllama::version_reply("0.5.7");
  });
  EXPECT_EQ(answer_text(run_task(ollama_detect())), "error: Ollama service not running");
}

TEST(ModelList, StalledServerMeetsTheTimeLimit) {
  FakeOllama fake;
  const OllamaClientSettings quick{"http://127.0.0.1:11434", 300ms};
  fake.on_version([](const auto&) {
    Reply r;
    // The head never arrives, so only the 300 ms limit can end the request; the 5 s bound shows it
    // was that limit that ended it.
    r.stall_head = true;
    return r;
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(run_task(ollama_detect(quick))), "error: Request timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  fake.on_tags([](const auto&) {
    Reply r;
    r.stall_head = true;
    return r;
  });
  EXPECT_EQ(answer_text(run_task(ollama_list_models(quick))), "error: Request timeout");

  fake.on_version([](const auto&) {
    Reply r = FakeOllama::version_reply("0.5.7");
    r.body = {R"({"version":)", R"("0.5.7"})"};
    // The body stops after its first piece, in the middle of the JSON; the expectations show the
    // cut body reaching the version parser and failing there, and only after at least 300 ms.
    r.stall_after = 1;
    return r;
  });
  started = std::chrono::steady_clock::now();
  auto detect = answer_text(run_task(ollama_detect(quick)));
  EXPECT_TRUE(detect.starts_with("error: Failed to parse response: Failed to parse version response: ")) << detect;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

}  // namespace
}  // namespace corvala::ollama
