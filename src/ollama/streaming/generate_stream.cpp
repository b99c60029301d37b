#include "ollama/streaming/generate_stream.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace corvala::ollama {
namespace {

// A line without its line feed is kept only up to here; a server that sends
// more ends the stream instead of growing the process without bound.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
// All readers together: a few lines at the cap at once, not fifty.
constexpr std::size_t kAllStreamsBytes = 64 * 1024 * 1024;
// A buffer that grew past this for a long line is given back once the line is
// handed on and what is left would fit a quarter of it.
constexpr std::size_t kKeptBytes = 1024 * 1024;
constexpr std::size_t kPiece = http::Response::kPieceBytes;
constexpr std::size_t kLineRoom = 4 * 1024;
// A bad line is shown in its message up to here.
constexpr std::size_t kShownLineBytes = 1024;

StreamItem too_long() { return std::unexpected(OllamaError::parse("line from server longer than 16 MiB")); }

std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// The line may be short: it is the other streams that hold the room.
StreamItem out_of_room(const LineBudget& budget) {
  return std::unexpected(OllamaError::parse(fmt::format(
      "line from server does not fit: the streams being read already hold the {} they share",
      size_text(budget.total()))));
}

// The line for a message: each byte that is not part of a UTF-8 character
// becomes U+FFFD so that the text can travel in an event.
std::string printable(std::string_view line) { return text::utf8_lossy(line, text::Replace::each_byte); }

// The start of a bad line for its message: whole characters, "…" when cut.
std::string shown(std::string_view line) {
  if (line.size() <= kShownLineBytes) return printable(line);
  return printable(text::utf8_prefix(line, kShownLineBytes)) + "\u2026";
}

}  // namespace

LineBudget& LineBudget::shared() {
  static LineBudget budget(kAllStreamsBytes);
  return budget;
}

bool LineBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > total_ || held > total_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void LineBudget::take_anyway(std::size_t bytes) { held_.fetch_add(bytes); }
void LineBudget::give_back(std::size_t bytes) { held_.fetch_sub(bytes); }

GenerateStream::GenerateStream(http::Response reply, LineBudget& budget)
    : reply_(std::move(reply)), budget_(&budget) {
  settle();
}

GenerateStream::GenerateStream(GenerateStream&& other) noexcept
    : reply_(std::move(other.reply_)),
      budget_(other.budget_),
      charged_(std::exchange(other.charged_, 0)),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      scanned_(other.scanned_),
      finished_(other.finished_) {
  other.finished_ = true;
  // A moved string may keep its storage or not: each side is charged what it holds.
  settle();
  other.settle();
}

GenerateStream::~GenerateStream() { budget_->give_back(charged_); }

void GenerateStream::settle() {
  const std::size_t capacity = buffer_.capacity();
  if (capacity > charged_) budget_->take_anyway(capacity - charged_);
  if (capacity < charged_) budget_->give_back(charged_ - capacity);
  charged_ = capacity;
}

bool GenerateStream::make_room() {
  const std::size_t need = buffer_.size() + kPiece;
  if (need <= buffer_.capacity()) return true;
  // Grown by half, not doubled, so that a line at the cap does not hold twice
  // the cap; at first with room for the unfinished line a piece leaves.
  const std::size_t wanted = std::max(need + (buffer_.capacity() < kPiece ? kLineRoom : 0),
                                      buffer_.capacity() + buffer_.capacity() / 2);
  if (!budget_->take(wanted - charged_)) return false;
  std::string bigger;
  bigger.reserve(wanted);
  bigger.append(buffer_);
  buffer_.swap(bigger);
  charged_ = wanted;
  settle();  // the string may have taken a little more than was asked
  return true;
}

void GenerateStream::give_back() {
  const std::size_t keep = buffer_.size() + kPiece;
  if (buffer_.capacity() <= kKeptBytes || keep > buffer_.capacity() / 4) return;
  std::string smaller;
  smaller.reserve(keep);
  smaller.append(buffer_);
  buffer_.swap(smaller);
  settle();
}

const StreamItem* GenerateStream::take_line() {
  for (;;) {
    const auto feed = buffer_.find('\n', start_ + scanned_);
    if (feed == std::string::npos) {
      scanned_ = buffer_.size() - start_;
      return nullptr;
    }
    std::string_view line(buffer_.data() + start_, feed - start_);
    start_ = feed + 1;
    scanned_ = 0;
    if (line.empty()) continue;
    if (!item_) item_.emplace();
    if (auto read = read_generate_chunk_into(line, *item_); !read) {
      item_ = std::unexpected(
          OllamaError::parse(fmt::format("Failed to parse chunk: {} - Line: {}", read.error(), shown(line))));
    }
    return &item_;
  }
}

const StreamItem* GenerateStream::take_buffered() {
  if (finished_) return nullptr;
  return take_line();
}

Task<std::optional<StreamItem>> GenerateStream::next() {
  while (!finished_) {
    if (take_line()) co_return std::move(item_);
    if (buffer_.size() - start_ > kMaxLineBytes) {
      finish();
      co_return too_long();
    }
    // Only the unfinished line is kept.
    buffer_.erase(0, start_);
    start_ = 0;
    give_back();
    if (!make_room()) {
      finish();
      co_return out_of_room(*budget_);
    }
    auto got = co_await reply_.append_piece(buffer_);
    settle();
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
  std::string().swap(buffer_);
  settle();
  reply_ = http::Response();
}

}  // namespace corvala::ollama
