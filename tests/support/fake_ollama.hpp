#pragma once
// A scriptable local model server on 127.0.0.1:11434 speaking the real wire
// format: "/api/version" and "/api/tags" as JSON, "/api/generate" as
// newline-delimited JSON, chunked. Tests that use it take the CTest resource
// lock "ollama_port".
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "support/fake_http_server.hpp"

namespace corvala::testing {

inline constexpr std::uint16_t kOllamaPort = 11434;

class FakeOllama {
 public:
  FakeOllama();

  using Route = std::function<Reply(const RecordedRequest&)>;

  // Replies by path; another path answers 404 "404 page not found".
  void on_version(Route route);
  void on_tags(Route route);
  void on_generate(Route route);

  FakeHttpServer& server() { return server_; }

  static Reply version_reply(std::string_view version);
  // Models as JSON objects (the server's full entries, extra keys and all).
  static Reply tags_reply(const std::vector<json::Value>& models);
  static json::Value model_entry(std::string_view name, std::uint64_t size);
  // Each element is one TCP write of the body (lines or parts of lines).
  static Reply generate_reply(std::vector<std::string> writes);
  // One line of a streamed generate reply, with its line feed.
  static std::string line(std::string_view response, bool done = false, const json::Value& extra = json::Value::object());

 private:
  Reply route(const RecordedRequest& request);

  std::mutex mutex_;
  Route version_ = [](const auto&) { return version_reply("0.5.7"); };
  Route tags_ = [](const auto&) { return tags_reply({}); };
  Route generate_ = [](const auto&) { return generate_reply({}); };
  FakeHttpServer server_;
};

}  // namespace corvala::testing
