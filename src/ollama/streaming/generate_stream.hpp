#pragma once
// The reader over a streamed generate reply: newline-delimited JSON turned
// into GenerateChunk items as each line's line feed arrives.
#include <atomic>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "ollama/ollama_error.hpp"
#include "ollama/streaming/generate_chunk.hpp"
#include "runtime/task.hpp"

namespace corvala::ollama {

using StreamItem = std::expected<GenerateChunk, OllamaError>;

// What the readers' buffers may hold together, in bytes of capacity. Each
// line is capped on its own, but many streams at once could still take the
// process to gigabytes; a reader that would pass the total ends with an error
// item saying so.
class LineBudget {
 public:
  explicit LineBudget(std::size_t total) : total_(total) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // The one every stream of the process shares.
  static LineBudget& shared();

  bool take(std::size_t bytes);  // false, taking nothing, when the total would be passed
  void take_anyway(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t held() const { return held_.load(); }
  std::size_t total() const { return total_; }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> held_{0};
};

class GenerateStream {
 public:
  explicit GenerateStream(http::Response reply, LineBudget& budget = LineBudget::shared());
  GenerateStream(GenerateStream&& other) noexcept;
  GenerateStream& operator=(GenerateStream&&) = delete;
  ~GenerateStream();

  // The next item, or nothing once the body has ended (or failed, after the
  // failure's item). A bad line is an item of its own; reading goes on after it.
  Task<std::optional<StreamItem>> next();
  // The next item when a whole line is here already: next() without reading
  // and without a coroutine, for the many lines of one piece of the reply.
  // It stays the reader's and is good until the reader is used again; each
  // line is read into the same chunk, so most lines allocate nothing.
  const StreamItem* take_buffered();

 private:
  const StreamItem* take_line();
  bool make_room();    // room for the next piece within the budget; false when there is none
  void give_back();    // after a long line, the big buffer goes back
  void settle();       // the budget holds exactly the buffer's capacity
  void finish();       // no more items; the connection and the buffer are let go

  http::Response reply_;
  LineBudget* budget_;
  std::size_t charged_ = 0;  // what the budget holds for buffer_
  // Received bytes not yet handed on. Pieces are kept as bytes and UTF-8 is
  // checked per complete line, so a character split between two pieces of
  // the transport is whole again by the time its line is read.
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread bytes begin
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool finished_ = false;
  StreamItem item_;  // the last line's item, its chunk reused for the next
};

inline GenerateStream generate_stream(http::Response reply) { return GenerateStream(std::move(reply)); }

}  // namespace corvala::ollama
