/*
 * Sends each request the server receives to one of three replaceable routes, picked by method and
 * exact target, and builds the JSON and streamed newline-delimited JSON replies those routes
 * return. The setters swap a route under the mutex while the server thread may be reading it.
 * route copies the chosen route under the lock and calls it after releasing it, so a slow route
 * never blocks a setter.
 */
#include "support/fake_ollama.hpp"

namespace corvala::testing {

// server_ is declared after the mutex and the routes, so they exist before the server starts
// listening and can call route.
FakeOllama::FakeOllama() : server_([this](const RecordedRequest& r) { return route(r); }, ServerOptions{kOllamaPort}) {}

void FakeOllama::on_version(Route route) {
  std::lock_guard lock(mutex_);
  version_ = std::move(route);
}

void FakeOllama::on_tags(Route route) {
  std::lock_guard lock(mutex_);
  tags_ = std::move(route);
}

void FakeOllama::on_generate(Route route) {
  std::lock_guard lock(mutex_);
  generate_ = std::move(route);
}

Reply FakeOllama::route(const RecordedRequest& r) {
  Route chosen;
  {
    std::lock_guard lock(mutex_);
    if (r.method == "GET" && r.target == "/api/version") chosen = version_;
    if (r.method == "GET" && r.target == "/api/tags") chosen = tags_;
    if (r.method == "POST" && r.target == "/api/generate") chosen = generate_;
  }
  // An empty Route, set through on_version and the like, falls through to the 404 as an unknown
  // path does.
  return chosen ? chosen(r) : Reply::text(404, "404 page not found");
}

Reply FakeOllama::version_reply(std::string_view version) {
  return Reply::json(200, json::Value{{"version", version}}.dump());
}

Reply FakeOllama::tags_reply(const std::vector<json::Value>& models) {
  json::Value body = json::Value::object();
  body["models"] = json::Value::array();
  for (const auto& m : models) body["models"].push_back(m);
  return Reply::json(200, body.dump());
}

json::Value FakeOllama::model_entry(std::string_view name, std::uint64_t size) {
  return json::Value{{"name", name},
                     {"model", name},
                     {"modified_at", "2025-01-15T10:20:30.123456789+01:00"},
                     {"size", size},
                     {"digest", "a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72"},
                     {"details", {{"format", "gguf"}, {"family", "llama"}, {"parameter_size", "3.2B"}}}};
}

Reply FakeOllama::generate_reply(std::vector<std::string> writes) {
  Reply r;
  r.headers.emplace_back("Content-Type", "application/x-ndjson");
  r.framing = Reply::Framing::Chunked;
  r.body = std::move(writes);
  return r;
}

std::string FakeOllama::line(std::string_view response, bool done, const json::Value& extra) {
  json::Record l = json::Record::object();
  l["model"] = "llama3.2";
  l["created_at"] = "2025-01-15T10:20:30.5Z";
  l["response"] = response;
  l["done"] = done;
  // Keys in extra overwrite the defaults set above, for example a later "done" or "response".
  for (const auto& [k, v] : extra.items()) l[k] = json::to_record(v);
  return l.dump() + "\n";
}

}  // namespace corvala::testing
