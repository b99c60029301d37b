#include "ollama/streaming/generate_stream.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace corvala::ollama {
namespace {

// A line without its line feed is kept only up to here; a server that sends
// more ends the stream instead of growing the process without bound.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
// A bad line is shown in its message up to here.
constexpr std::size_t kShownLineBytes = 1024;

// The line for a message: each byte that is not part of a UTF-8 character
// becomes U+FFFD so that the text can travel in an event.
std::string printable(std::string_view line) { return text::utf8_lossy(line, text::Replace::each_byte); }

// The start of a bad line for its message: whole characters, "…" when cut.
std::string shown(std::string_view line) {
  if (line.size() <= kShownLineBytes) return printable(line);
  return printable(text::utf8_prefix(line, kShownLineBytes)) + "\u2026";
}

}  // namespace

std::optional<StreamItem> GenerateStream::take_line() {
  for (;;) {
    const auto feed = buffer_.find('\n', start_ + scanned_);
    if (feed == std::string::npos) {
      scanned_ = buffer_.size() - start_;
      return std::nullopt;
    }
    std::string_view line(buffer_.data() + start_, feed - start_);
    start_ = feed + 1;
    scanned_ = 0;
    if (line.empty()) continue;
    auto chunk = read_generate_chunk(line);
    if (chunk) return StreamItem(std::move(*chunk));
    return StreamItem(std::unexpected(
        OllamaError::parse(fmt::format("Failed to parse chunk: {} - Line: {}", chunk.error(), shown(line)))));
  }
}

Task<std::optional<StreamItem>> GenerateStream::next() {
  while (!finished_) {
    if (auto item = take_line()) co_return item;
    if (buffer_.size() - start_ > kMaxLineBytes) {
      finish();
      co_return StreamItem(std::unexpected(OllamaError::parse("line from server longer than 16 MiB")));
    }
    // Only the unfinished line is kept.
    buffer_.erase(0, start_);
    start_ = 0;
    auto got = co_await reply_.append_piece(buffer_);
    if (!got) {
      finish();
      co_return StreamItem(std::unexpected(OllamaError::http(got.error().description)));
    }
    if (*got == 0) break;
  }
  finish();  // text after the last line feed is never read
  co_return std::nullopt;
}

void GenerateStream::finish() {
  finished_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  reply_ = http::Response();
}

}  // namespace corvala::ollama
