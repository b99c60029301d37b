#pragma once
// Running streams in tests and checking what the page would hear of them.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "shell/headless/headless_app.hpp"

namespace corvala::testing {

struct StreamOutcome {
  std::vector<std::string> contents;  // chunk contents, in order
  std::optional<json::Record> done;   // the done payload
  std::optional<std::string> error;   // the error message
  std::vector<std::string> problems;  // broken rules of the event order
};

// Waits until the stream `id` has its final event (done or error), then
// checks the order of its events: chunks numbered from 0 without gaps, each
// 1 to 4096 bytes, then exactly one final event and nothing after it.
StreamOutcome wait_for_stream(const shell::HeadlessApp& app, const std::string& id,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
StreamOutcome outcome_of(const std::vector<shell::RecordedEvent>& events, const std::string& id);

// Waits until the registry is empty.
bool wait_until_empty(const ollama::StreamRegistry& registry,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace corvala::testing
