#include "ollama/streaming/stream_task.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "json/quote.hpp"
#include "ollama/streaming/generate_stream.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "shell/bridge.hpp"
#include "text/utf8.hpp"

namespace corvala::ollama {
namespace {

using Clock = std::chrono::steady_clock;

// Where the work is; a cancel noticed while it waits there ends the stream
// with the text for that place.
enum class Phase { Connecting, Pausing, Streaming };

struct Stream {
  shell::AppHandle& app;
  const OllamaClient& client;
  const std::string& model;
  const std::string& prompt;
  const std::string& request_id;
  const CancelFlag& flag;
  const StreamTimings& timings;
  Phase phase = Phase::Connecting;

  bool cancelled() const { return flag->load(); }
};

// Looks at the flag at once and then every `cancel_check`; ends when it is
// set, with the place where the work was waiting. Raced against the whole
// work, so that a silent server (no reply head, no line) cannot keep a cancel
// waiting: the work is abandoned where it waits and its connection closed.
// The place is taken here, not after the race: the abandoned work still runs
// on to its end (a cancelled attempt fails, and would count as a retry).
Task<Phase> until_cancelled(const Stream& s) {
  while (!s.cancelled()) co_await runtime::sleep(s.timings.cancel_check);
  co_return s.phase;
}

// An error reply's body is read this far for its message, and no further.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;

std::string cancelled_text(std::string_view what) { return OllamaError::http(std::string(what)).display(); }

std::string cancelled_in(Phase phase) {
  switch (phase) {
    case Phase::Connecting: return cancelled_text("Stream cancelled before connection");
    case Phase::Pausing: return cancelled_text("Stream cancelled during retry backoff");
    case Phase::Streaming: break;
  }
  return "Stream cancelled by user";
}

// Connecting, with its attempts: the accepted reply, or the message to end with.
Task<std::expected<http::Response, std::string>> connect(Stream& s) {
  std::optional<OllamaError> last;
  for (int attempt = 1; attempt <= s.timings.attempts; ++attempt) {
    if (s.cancelled()) co_return std::unexpected(cancelled_text("Stream cancelled before connection"));
    http::Request request{"POST", fmt::format("{}/api/generate", s.client.base_url),
                          {{"Content-Type", "application/json"}}, generate_request_body(s.model, s.prompt)};
    auto reply = co_await s.client.http.send(std::move(request), http::Limit::UntilHead);
    if (reply && reply->is_success()) co_return std::move(*reply);
    if (!reply) {
      last = from_send_failure(reply.error());
    } else {
      // One byte more than is shown tells whether the last character was cut.
      auto body = co_await reply->text(kErrorBodyBytes + 1);
      const std::string text = body.value_or("");
      last = OllamaError::http(
          fmt::format("HTTP {}: {}", reply->status_text(), text::utf8_prefix(text, kErrorBodyBytes)));
    }
    if (!last->is_retried() || attempt == s.timings.attempts) break;
    s.phase = Phase::Pausing;
    co_await runtime::sleep(s.timings.retry_pause);
    s.phase = Phase::Connecting;
  }
  co_return std::unexpected(last ? last->display() : OllamaError::not_running().display());
}

// What the stream writes while the reply keeps coming goes to the pages in
// one hand-over each time the reader is about to wait for the server, and at
// least every this many bytes of events.
constexpr std::size_t kBurstBytes = 16 * 1024;
constexpr std::size_t kBurstSlack = 4 * 1024;

// A chunk event's payload, {"request_id":…,"sequence":…,"content":…,"done":false},
// written as script_text writes it but straight into the burst: a stream has
// many chunks, and only their sequence and content change.
class ChunkPayload {
 public:
  explicit ChunkPayload(std::string_view request_id) {
    head_ = R"({"request_id":)" + shell::script_text(json::Record(std::string(request_id))) + R"(,"sequence":)";
  }

  void write(std::string& out, std::uint64_t sequence, std::string_view content) const {
    using namespace std::string_view_literals;
    out += head_;
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, sequence).ptr);
    out += R"(,"content":)"sv;
    // A chunk's text is valid UTF-8 (the line readers check it) and its
    // pieces are cut between characters: quoted as it is, without a check.
    json::append_quoted(out, content);
    out += R"(,"done":false})"sv;
  }

 private:
  std::string head_;
};

struct Totals {
  std::uint64_t chunks = 0;
  std::optional<std::uint64_t> total_duration_ms;
  std::optional<std::uint64_t> eval_count;
};

// Hands the written chunk events to the pages; the message to end with if
// they cannot be.
std::optional<std::string> send(Stream& s, shell::EventBatch& burst) {
  if (burst.empty()) return std::nullopt;
  auto sent = s.app.emit(burst);
  if (!sent) return fmt::format("Failed to emit chunk: {}", sent.error());
  return std::nullopt;
}

// Waits while the pages are behind, then sends: pages that fall behind slow the reading.
Task<std::optional<std::string>> send_and_wait(Stream& s, shell::EventBatch& burst) {
  if (burst.empty()) co_return std::nullopt;
  co_await s.app.room_for_events();
  co_return send(s, burst);
}

// Reads the reply to its last line, writing one chunk event into `burst` for
// each piece of text; nothing once the last line is read, else the message
// of the error event. What is in `burst` when it returns is still to be sent.
Task<std::optional<std::string>> relay(Stream& s, GenerateStream& reader, shell::EventBatch& burst, Totals& totals) {
  const std::string chunk_event = fmt::format("ollama:stream:{}:chunk", s.request_id);
  const ChunkPayload payload(s.request_id);
  for (;;) {
    const StreamItem* item = reader.take_buffered();
    std::optional<StreamItem> read;
    if (!item) {
      // About to wait for the server: what was written goes to the pages first.
      if (auto failure = co_await send_and_wait(s, burst)) co_return failure;
      read = co_await reader.next();
      if (!read) co_return std::nullopt;
      item = &*read;
    }
    if (s.cancelled()) co_return "Stream cancelled by user";
    if (!*item) co_return fmt::format("Streaming error: {}", item->error().display());
    const GenerateChunk& chunk = **item;
    if (chunk.response && !chunk.response->empty()) {
      for (std::string_view rest = *chunk.response; !rest.empty();) {
        const auto piece = take_piece(rest);
        if (burst.text_size() >= kBurstBytes) {
          if (auto failure = co_await send_and_wait(s, burst)) co_return failure;
        }
        burst.add_written_event(chunk_event, [&](std::string& out) { payload.write(out, totals.chunks, piece); });
        ++totals.chunks;
      }
    }
    if (chunk.done) {
      if (chunk.total_duration) totals.total_duration_ms = *chunk.total_duration / 1'000'000;
      totals.eval_count = chunk.eval_count;
      co_return std::nullopt;
    }
  }
}

// Steps B and C: the totals of the reply read to its end, else the message of
// the error event. The final event is the caller's: it is sent after the race,
// by whichever side won it.
Task<std::expected<Totals, std::string>> stream_work(Stream& s) {
  auto reply = co_await connect(s);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  s.phase = Phase::Streaming;

  auto reader = generate_stream(std::move(*reply));
  shell::EventBatch burst;
  // A burst ends at the first event past kBurstBytes: room for it, so that the
  // buffer is not doubled for its last few bytes.
  burst.reserve(kBurstBytes + kBurstSlack, kBurstBytes / 64);
  Totals totals;
  auto failure = co_await relay(s, reader, burst, totals);
  if (!failure && s.timings.at_last_line) co_await s.timings.at_last_line();
  // The chunks written before the end go out ahead of the stream's last event.
  if (auto unsent = send(s, burst)) co_return std::unexpected(std::move(*unsent));
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return totals;
}

// Step D: the done event; the message of the error event if it cannot be sent.
std::optional<std::string> emit_done(Stream& s, const Totals& totals) {
  json::Record done = json::Record::object();
  done["request_id"] = s.request_id;
  done["total_chunks"] = totals.chunks;
  done["total_duration_ms"] = totals.total_duration_ms ? json::Record(*totals.total_duration_ms) : json::Record(nullptr);
  done["eval_count"] = totals.eval_count ? json::Record(*totals.eval_count) : json::Record(nullptr);
  if (auto sent = s.app.emit(fmt::format("ollama:stream:{}:done", s.request_id), done); !sent) {
    return fmt::format("Failed to emit done event: {}", sent.error());
  }
  return std::nullopt;
}

}  // namespace

std::string_view take_piece(std::string_view& text, std::size_t limit) {
  auto piece = text::utf8_prefix(text, limit);
  // Nothing but continuation bytes up to the limit: no character to keep whole.
  if (piece.empty()) piece = text.substr(0, 1);
  text.remove_prefix(piece.size());
  return piece;
}

std::vector<std::string_view> cut_into_pieces(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) pieces.push_back(take_piece(text, limit));
  return pieces;
}

std::string generate_request_body(std::string_view model, std::string_view prompt) {
  json::Record body = json::Record::object();
  body["model"] = model;
  body["prompt"] = prompt;
  body["stream"] = true;
  // Texts from the page are valid UTF-8 already; replacing keeps a bad one from ending the task.
  return body.dump(-1, ' ', false, json::Record::error_handler_t::replace);
}

void emit_stream_error(shell::AppHandle& app, std::string_view request_id, std::string_view message) {
  json::Record payload = json::Record::object();
  payload["request_id"] = request_id;
  payload["message"] = message;
  payload["fatal"] = true;
  if (auto sent = app.emit(fmt::format("ollama:stream:{}:error", request_id), payload); !sent) {
    std::fputs(fmt::format("[ollama] failed to emit error event for {}: {}\n", request_id, sent.error()).c_str(), stderr);
  }
}

Task<void> run_stream(std::shared_ptr<shell::AppHandle> app, OllamaClient client, std::string model,
                      std::string prompt, std::string request_id, CancelFlag flag,
                      std::shared_ptr<StreamRegistry> registry, StreamTimings timings) {
  Stream s{*app, client, model, prompt, request_id, flag, timings};
  // The work ends the stream only when it wins the race: a cancel or the
  // deadline may win in the very turn in which the last line is read, and
  // the stream then ends with their error alone.
  std::optional<Totals> done;
  std::optional<std::string> failure;
  try {
    auto outcome = co_await runtime::first_of(stream_work(s), until_cancelled(s), runtime::sleep(timings.deadline));
    switch (outcome.index()) {
      case 0:
        if (auto& work = std::get<0>(outcome)) {
          done = *work;
        } else {
          failure = std::move(work.error());
        }
        break;
      case 1: failure = cancelled_in(std::get<1>(outcome)); break;
      default:
        failure = fmt::format("Stream timed out after {}s",
                              std::chrono::duration_cast<std::chrono::seconds>(timings.deadline).count());
    }
  } catch (const std::exception& e) {
    // Nothing here is meant to throw; should a library do so, the race ends
    // at once and the stream still ends with its one error event.
    failure = fmt::format("Streaming error: {}", e.what());
  } catch (...) {
    failure = "Streaming error: an unknown exception";
  }
  // The removal below must come on every path, so nothing may escape here.
  try {
    if (done) failure = emit_done(s, *done);
    if (failure) emit_stream_error(*app, request_id, *failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ollama] failed to end stream %s: %s\n", request_id.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[ollama] failed to end stream %s\n", request_id.c_str());
  }
  registry->remove(request_id, flag);
}

}  // namespace corvala::ollama
