#pragma once
// The reader over a streamed generate reply: newline-delimited JSON turned
// into GenerateChunk items as each line's line feed arrives.
#include <expected>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "ollama/ollama_error.hpp"
#include "ollama/streaming/generate_chunk.hpp"
#include "runtime/task.hpp"

namespace corvala::ollama {

using StreamItem = std::expected<GenerateChunk, OllamaError>;

class GenerateStream {
 public:
  explicit GenerateStream(http::Response reply) : reply_(std::move(reply)) {}

  // The next item, or nothing once the body has ended (or failed, after the
  // failure's item). A bad line is an item of its own; reading goes on after it.
  Task<std::optional<StreamItem>> next();

 private:
  std::optional<StreamItem> take_line();
  void finish();  // no more items; the connection is let go

  http::Response reply_;
  // Received bytes not yet handed on. Pieces are kept as bytes and UTF-8 is
  // checked per complete line, so a character split between two pieces of
  // the transport is whole again by the time its line is read.
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread bytes begin
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool finished_ = false;
};

inline GenerateStream generate_stream(http::Response reply) { return GenerateStream(std::move(reply)); }

}  // namespace corvala::ollama
