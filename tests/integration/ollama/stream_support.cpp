/*
 * Turns the recorded page events into a StreamOutcome for one stream id, and polls until the
 * stream or the registry has finished. outcome_of keeps only the chunk, done and error events
 * named after the id. It collects the chunk texts and the done payload or error message, and notes
 * each broken rule in problems. wait_for_stream re-reads the app's whole event list every 2 ms
 * until a final event appears or the timeout passes.
 */
#include "stream_support.hpp"

#include <thread>

#include <fmt/format.h>

namespace corvala::testing {

namespace {

// Out of line: inlined, GCC 12 at -O2 misreads the copy of each text into the
// vector as a write out of its bounds.
[[gnu::noinline]] void note(StreamOutcome& out, std::string problem) { out.problems.push_back(std::move(problem)); }

}  // namespace

StreamOutcome outcome_of(const std::vector<shell::RecordedEvent>& events, const std::string& id) {
  StreamOutcome out;
  const std::string chunk = fmt::format("ollama:stream:{}:chunk", id);
  const std::string done = fmt::format("ollama:stream:{}:done", id);
  const std::string error = fmt::format("ollama:stream:{}:error", id);
  bool ended = false;
  for (const auto& e : events) {
    if (e.name != chunk && e.name != done && e.name != error) continue;
    // ended is set by a done or error event, so any later event of this stream is noted, including
    // a second final one. That event is still processed.
    if (ended) note(out, "an event after the final one: " + e.name);
    if (e.payload.value("request_id", std::string()) != id) note(out, "wrong request_id");
    if (e.name == chunk) {
      // A chunk's sequence must equal the number of chunks seen so far: the first is 0, the third
      // 2. A gap is noted, but the text is still appended.
      if (e.payload["sequence"] != out.contents.size()) {
        note(out, fmt::format("sequence {} where {} was due", e.payload["sequence"].dump(), out.contents.size()));
      }
      auto text = e.payload["content"].get<std::string>();
      if (text.empty() || text.size() > 4096) note(out, fmt::format("a piece of {} bytes", text.size()));
      if (e.payload["done"] != false) note(out, "chunk with done not false");
      out.contents.push_back(std::move(text));
    } else if (e.name == done) {
      ended = true;
      out.done = e.payload;
      // total_chunks is compared only with the chunks counted before this done event.
      if (e.payload["total_chunks"] != out.contents.size()) note(out, "total_chunks differs from the count");
    } else {
      ended = true;
      out.error = e.payload["message"].get<std::string>();
      if (e.payload["fatal"] != true) note(out, "error event with fatal not true");
    }
  }
  return out;
}

StreamOutcome wait_for_stream(const shell::HeadlessApp& app, const std::string& id, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto out = outcome_of(app.events(), id);
    if (out.done || out.error) return out;
    if (std::chrono::steady_clock::now() > until) {
      // The partial outcome is still returned, so the caller sees the contents gathered so far
      // alongside the timeout problem.
      note(out, "no final event in time");
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool wait_until_empty(const ollama::StreamRegistry& registry, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (registry.size() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvala::testing
