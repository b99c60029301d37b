#include "ollama/streaming/generate_chunk.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "json/quote.hpp"
#include "json/record_reader.hpp"
#include "runtime/try.hpp"
#include "text/utf8.hpp"

namespace corvala::ollama {
namespace {

using json::FieldSpec;
using json::Presence;
using json::ReadContext;
using json::ReadError;
using json::RecordReader;
using json::RecordShape;
using json::Value;

enum Field : std::size_t {
  kModel,
  kCreatedAt,
  kResponse,
  kDone,
  kContext,
  kTotalDuration,  // the counters follow in the order of GenerateChunk's members
  kLoadDuration,
  kPromptEvalCount,
  kEvalCount,
  kEvalDuration,
};

constexpr FieldSpec kFields[] = {
    {"model"},
    {"created_at"},
    {"response", Presence::Optional},
    {"done"},
    {"context", Presence::Optional},
    {"total_duration", Presence::Optional},
    {"load_duration", Presence::Optional},
    {"prompt_eval_count", Presence::Optional},
    {"eval_count", Presence::Optional},
    {"eval_duration", Presence::Optional},
};
// The record reader's name for this record: "struct GenerateChunk".
constexpr RecordShape expecting_generate_chunk{"GenerateChunk", kFields};

// Nearly every line of a stream has one form: an object of plain member
// names with strings, booleans and small integers. Such a line is read here
// in one pass, without a JSON tree, into a chunk whose buffers are reused.
// Anything else (the positional form, an escaped or repeated name, a nested
// value, a fraction, a member missing, a value of another type, text the full
// reader refuses) is declined, and the full reader reads the line with its
// messages; whatever this one accepts, the full reader reads to the same chunk.
class PlainLine {
 public:
  explicit PlainLine(std::string_view text) : text_(text) {}

  bool read(GenerateChunk& chunk) {
    if (usual(chunk)) return true;
    at_ = 0;
    return any_order(chunk);
  }

 private:
  // The layout the server writes for every line but the last, read with no
  // member names to match: {"model":…,"created_at":…,"response":…,"done":false}
  bool usual(GenerateChunk& chunk) {
    if (!chunk.response) chunk.response.emplace();
    if (!(take(R"({"model":)") && string(chunk.model) && take(R"(,"created_at":)") && string(chunk.created_at) &&
          take(R"(,"response":)") && string(*chunk.response) && take(R"(,"done":false})"))) {
      return false;
    }
    space();
    if (at_ != text_.size()) return false;
    chunk.done = false;
    chunk.context.reset();
    for (auto* counter : counters(chunk)) counter->reset();
    return true;
  }

  bool any_order(GenerateChunk& chunk) {
    chunk.model.clear();
    chunk.created_at.clear();
    chunk.response.reset();
    chunk.done = false;
    chunk.context.reset();
    for (auto* counter : counters(chunk)) counter->reset();
    if (!eat('{')) return false;
    unsigned seen = 0;
    do {
      std::string_view name;
      if (!plain_name(name) || !eat(':')) return false;
      const int field = field_of(name);
      if (field < 0) {
        if (!note_other(name) || !skip_scalar()) return false;
        continue;
      }
      if (seen & (1u << field)) return false;
      seen |= 1u << field;
      if (!read_field(field, chunk)) return false;
    } while (eat(','));
    if (!eat('}')) return false;
    space();
    if (at_ != text_.size()) return false;
    constexpr unsigned required = (1u << kModel) | (1u << kCreatedAt) | (1u << kDone);
    return (seen & required) == required;
  }

  static std::array<std::optional<std::uint64_t>*, 5> counters(GenerateChunk& chunk) {
    return {&chunk.total_duration, &chunk.load_duration, &chunk.prompt_eval_count, &chunk.eval_count,
            &chunk.eval_duration};
  }

  static int field_of(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      if (kFields[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  bool read_field(int field, GenerateChunk& chunk) {
    switch (field) {
      case kModel: return string(chunk.model);
      case kCreatedAt: return string(chunk.created_at);
      case kResponse:
        if (literal("null")) return true;
        return string(chunk.response.emplace());
      case kDone:
        if (literal("true")) chunk.done = true;
        else if (!literal("false")) return false;
        return true;
      case kContext: return false;  // the last line's, read by the full reader
      default:
        if (literal("null")) return true;
        return counter(*counters(chunk)[field - kTotalDuration]);
    }
  }

  // Exactly `word`, with no space before it.
  bool take(std::string_view word) {
    if (text_.size() - at_ < word.size() || std::memcmp(text_.data() + at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }
  void space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool eat(char c) {
    if (at_ == text_.size() || text_[at_] != c) {
      space();
      if (at_ == text_.size() || text_[at_] != c) return false;
    }
    ++at_;
    return true;
  }

  bool literal(std::string_view word) {
    space();
    return take(word);
  }

  // A name of ASCII letters, digits and '_' only: nothing to decode or check.
  bool plain_name(std::string_view& name) {
    if (!eat('"')) return false;
    const std::size_t end = special_at(at_);
    if (end == text_.size() || text_[end] != '"') return false;
    name = text_.substr(at_, end - at_);
    for (const char c : name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!plain) return false;
    }
    at_ = end + 1;
    return true;
  }

  // Members the record does not read are skipped by the full reader, which
  // still refuses one given twice.
  bool note_other(std::string_view name) {
    for (std::size_t i = 0; i < others_count_; ++i) {
      if (others_[i] == name) return false;
    }
    if (others_count_ == std::size(others_)) return false;
    others_[others_count_++] = name;
    return true;
  }

  bool skip_scalar() {
    space();
    if (at_ == text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') ++at_;
      std::optional<std::uint64_t> ignored;
      return counter(ignored);
    }
    return literal("true") || literal("false") || literal("null");
  }

  // A non-negative integer as the full reader writes it: no sign, no leading
  // zero, no fraction or exponent, within 64 bits.
  bool counter(std::optional<std::uint64_t>& out) {
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const unsigned digit = static_cast<unsigned>(text_[at_] - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    out = value;
    return true;
  }

  // "\uXXXX" outside the surrogates (a pair goes to the full reader).
  bool unicode_escape(std::string& out) {
    if (text_.size() - at_ < 4) return false;
    std::uint32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      unit = unit * 16 + digit;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;
    text::append_utf8(out, unit);
    return true;
  }

  // Where the first byte at or after `at` is that a plain string does not hold.
  std::size_t special_at(std::size_t at) const { return json::special_at<true>(text_, at); }

  bool string(std::string& out) {
    if (!eat('"')) return false;
    // Most strings are ASCII with no escape: up to the closing quote in one go.
    const std::size_t end = special_at(at_);
    if (end < text_.size() && text_[end] == '"') {
      out.assign(text_.data() + at_, end - at_);
      at_ = end + 1;
      return true;
    }
    out.clear();
    std::size_t run = at_;
    at_ = end;
    // Escapes write whole characters; only bytes taken as they are can break UTF-8.
    bool ascii = true;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out.append(text_.substr(run, at_ - run));
        ++at_;
        return ascii || text::is_valid_utf8(out);
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        if (c >= 0x80) ascii = false;
        at_ = special_at(at_ + 1);
        continue;
      }
      out.append(text_.substr(run, at_ - run));
      if (++at_ == text_.size()) return false;
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default: return false;
      }
      run = at_;
      at_ = special_at(at_);
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view others_[8];
  std::size_t others_count_ = 0;
};

std::expected<std::optional<std::vector<std::int32_t>>, ReadError> read_context(const RecordReader& record) {
  CORVALA_TRY(value, record.any(kContext));
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) return std::unexpected(json::invalid_type(*value, json::kExpectSequence));
  std::vector<std::int32_t> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    bool fits = false;
    if (item.is_number_unsigned()) {
      fits = item.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    } else if (item.is_number_integer()) {
      auto v = item.get<std::int64_t>();
      fits = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
    }
    if (!fits) return std::unexpected(json::invalid_type(item, "i32"));
    out.push_back(static_cast<std::int32_t>(item.get<std::int64_t>()));
  }
  return out;
}

std::expected<GenerateChunk, ReadError> read_chunk(const Value& value, const ReadContext& context) {
  CORVALA_TRY(record, RecordReader::open(value, expecting_generate_chunk, context));
  GenerateChunk chunk;
  CORVALA_TRY(model, record.text(kModel));
  chunk.model = std::move(model);
  CORVALA_TRY(created, record.text(kCreatedAt));
  chunk.created_at = std::move(created);
  CORVALA_TRY(response, record.optional_text(kResponse));
  chunk.response = std::move(response);
  // Required: absent or null fails.
  const Value* done = record.get(kDone);
  if (!done) return std::unexpected(record.absent(kDone));
  if (!done->is_boolean()) return std::unexpected(json::invalid_type(*done, json::kExpectBoolean));
  chunk.done = done->get<bool>();
  CORVALA_TRY(ctx, read_context(record));
  chunk.context = std::move(ctx);
  std::optional<std::uint64_t>* counters[] = {&chunk.total_duration, &chunk.load_duration, &chunk.prompt_eval_count,
                                              &chunk.eval_count, &chunk.eval_duration};
  for (std::size_t i = 0; i < std::size(counters); ++i) {
    CORVALA_TRY(counter, record.optional_u64(kTotalDuration + i));
    *counters[i] = counter;
  }
  return chunk;
}

}  // namespace

std::expected<GenerateChunk, std::string> read_generate_chunk(std::string_view line) {
  GenerateChunk chunk;
  CORVALA_TRY_VOID(read_generate_chunk_into(line, chunk));
  return chunk;
}

std::expected<void, std::string> read_generate_chunk_into(std::string_view line, GenerateChunk& chunk) {
  if (read_common_generate_chunk_into(line, chunk)) return {};
  auto full = read_generate_chunk_in_full(line);
  if (!full) return std::unexpected(std::move(full.error()));
  chunk = std::move(*full);
  return {};
}

bool read_common_generate_chunk_into(std::string_view line, GenerateChunk& chunk) { return PlainLine(line).read(chunk); }

std::optional<GenerateChunk> read_common_generate_chunk(std::string_view line) {
  GenerateChunk chunk;
  if (!read_common_generate_chunk_into(line, chunk)) return std::nullopt;
  return chunk;
}

std::expected<GenerateChunk, std::string> read_generate_chunk_in_full(std::string_view line) {
  return json::read_text(line, read_chunk);
}

}  // namespace corvala::ollama
