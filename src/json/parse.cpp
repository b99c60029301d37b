/*
 * Parses JSON text into a Value in one recursive-descent pass, counting line and column as it goes
 * so that any failure can report where it happened. run calls parse_value, which picks the object,
 * array, string, literal or number reader from the first byte. Each reader returns false once it
 * has stored the first failure in failure_, and every caller just passes that false up. With a
 * SourceMap, the parser records every repeated member name and, when track_positions is set, the
 * end of each nested value keyed by its address; arrays hold those records back until their item
 * vector has stopped growing.
 */
#include "json/parse.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace corvala::json {
namespace {

// The root container is at depth 0, so containers may nest up to 128 levels; a container met at
// depth 128 is refused, while a scalar at that depth is still read.
constexpr int kDepthLimit = 128;

struct Failure {
  std::string what;
  Position at;
};

class Parser {
 public:
  Parser(std::string_view text, SourceMap* map) : text_(text), map_(map) {}

  std::expected<Value, std::string> run() {
    Value root;
    skip_space();
    if (!parse_value(root, nullptr, 0)) return std::unexpected(message());
    // Taken before the trailing white space is skipped, so root_end is just after the value's last
    // byte.
    if (map_) map_->root_end = here();
    skip_space();
    if (pos_ < text_.size()) {
      fail_at_next("trailing characters");
      return std::unexpected(message());
    }
    return root;
  }

 private:
  std::string message() const { return failure_.what + position_suffix(failure_.at); }

  // Columns count bytes, so a multi-byte UTF-8 character moves the column by its byte count.
  Position here() const { return {line_, column_}; }

  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  void advance() {
    // A newline starts the next line at column 0: the count of bytes read on the line so far.
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }

  // Failure on the character about to be read: its own column.
  bool fail_at_next(std::string what) {
    // column_ counts the bytes already read on this line, so the next one is at column_ + 1: after
    // "ab", a bad third byte is reported at column 3.
    failure_ = {std::move(what), {line_, column_ + 1}};
    return false;
  }
  // Failure after what has been read (end of input, a finished token).
  bool fail_here(std::string what) {
    failure_ = {std::move(what), here()};
    return false;
  }

  void skip_space() {
    while (!at_end()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  void note_end(const Value* node, const Value* parent) {
    // The root has no parent and is never keyed here, because its address changes when run returns
    // it; run stores its end in root_end instead.
    if (map_ && map_->track_positions && parent) map_->ends[node] = here();
  }

  bool parse_value(Value& out, const Value* parent, int depth) {
    if (at_end()) return fail_here("EOF while parsing a value");
    switch (peek()) {
      case '{':
        // Only containers count towards the depth limit, since only they recurse.
        if (depth >= kDepthLimit) return fail_at_next("recursion limit exceeded");
        return parse_object(out, parent, depth);
      case '[':
        if (depth >= kDepthLimit) return fail_at_next("recursion limit exceeded");
        return parse_array(out, parent, depth);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        break;
      }
      case 't':
        if (!parse_literal("true")) return false;
        out = true;
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        out = false;
        break;
      case 'n':
        if (!parse_literal("null")) return false;
        out = nullptr;
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          if (!parse_number(out)) return false;
          break;
        }
        return fail_at_next("expected value");
    }
    note_end(&out, parent);
    return true;
  }

  bool parse_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      // The first mismatching byte is blamed: "trux" fails on the x, at its own column.
      if (text_[pos_] != expected) return fail_at_next("expected ident");
      advance();
    }
    return true;
  }

  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    bool negative = false;
    bool integral = true;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return fail_here("EOF while parsing a value");
    // A leading zero may not be followed by a digit, so "01" is refused while "0", "0.5" and "-0"
    // are read.
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail_at_next("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      return fail_at_next("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      advance();
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_at_next("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail_at_next("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Negative integers go to int64 and the rest to uint64; from_chars reports result_out_of_range
    // beyond those ranges, and the text then falls through to the double conversion, so
    // "18446744073709551616" becomes a double.
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out = v;
          return true;
        }
      }
    }
    // Fractions, exponents and integers too large for 64 bits become doubles.
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    // Overflowing exponents such as "1e400" fail here, reported at the position just after the
    // number.
    if (ec != std::errc{} || ptr != last || !std::isfinite(d)) return fail_here("number out of range");
    out = d;
    return true;
  }

  bool parse_hex4(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string");
      unsigned char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail_at_next("invalid escape");
      // Digits accumulate most significant first: "00e9" gives 0xE9.
      unit = unit * 16 + digit;
      advance();
    }
    return true;
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    char c = text_[pos_];
    advance();
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail_here("invalid escape");
    }
    std::uint32_t unit = 0;
    if (!parse_hex4(unit)) return false;
    // A low-surrogate unit is only accepted as the second half of a pair, which the branch below
    // reads directly.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at_end() || text_[pos_] != '\\') return fail_here("unexpected end of hex escape");
      advance();
      if (at_end() || text_[pos_] != 'u') return fail_here("unexpected end of hex escape");
      advance();
      std::uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, unit);
    return true;
  }

  bool parse_string(std::string& out) {
    advance();  // opening quote
    // run marks the start of the current stretch of unescaped bytes, which is appended in one
    // piece when a quote or backslash ends it.
    std::size_t run = pos_;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        out.append(text_.substr(run, pos_ - run));
        advance();
        break;
      }
      if (c == '\\') {
        out.append(text_.substr(run, pos_ - run));
        advance();
        if (!parse_escape(out)) return false;
        run = pos_;
        continue;
      }
      // Raw control bytes are refused; they may only appear escaped.
      if (c < 0x20) return fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
      advance();
    }
    // Checked on the assembled string, so raw bytes and decoded escapes are validated together;
    // the position reported is after the closing quote.
    if (!text::is_valid_utf8(out)) return fail_here("invalid unicode code point");
    return true;
  }

  bool parse_object(Value& out, const Value* parent, int depth) {
    advance();  // {
    out = Value::object();
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      note_end(&out, parent);
      return true;
    }
    while (true) {
      skip_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      // The empty object was handled before the loop, so a '}' here follows a comma.
      if (peek() == '}') return fail_at_next("trailing comma");
      if (peek() != '"') return fail_at_next("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      // Taken before the white space after the name, so a duplicate is reported right after its
      // closing quote.
      const Position after_key = here();
      skip_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_at_next("expected `:`");
      advance();
      skip_space();
      // A repeated name reuses the existing slot and parse_value overwrites it, so the last value
      // wins. Member nodes of the map keep their addresses as further members are inserted, which
      // keeps slot and the ends keys valid.
      auto [slot, inserted] = out.get_ref<Value::object_t&>().try_emplace(key);
      if (!inserted && map_) {
        // The root object is recorded as nullptr because its address does not survive the return
        // from run.
        map_->duplicates.push_back({parent ? &out : nullptr, key, after_key});
      }
      if (!parse_value(slot->second, &out, depth + 1)) return false;
      skip_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        break;
      }
      return fail_at_next("expected `,` or `}`");
    }
    note_end(&out, parent);
    return true;
  }

  bool parse_array(Value& out, const Value* parent, int depth) {
    advance();  // [
    out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    std::vector<Position> item_ends;
    std::vector<std::pair<std::size_t, std::size_t>> item_dups;  // duplicate, item index
    skip_space();
    if (!at_end() && peek() == ']') {
      advance();
      note_end(&out, parent);
      return true;
    }
    while (true) {
      skip_space();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') return fail_at_next("trailing comma");
      // Map keys are addresses and the vector may still grow: parse each item
      // on its own and key its end (and any repeated names of an object item)
      // once the array is complete.
      if (map_) {
        // The item is parsed into a local, so its own address changes when it is moved into the
        // vector. Its nested values keep theirs, so only the item's end entry and any duplicates
        // naming the item itself need re-keying later.
        Value item;
        const std::size_t first_dup = map_->duplicates.size();
        if (!parse_value(item, &out, depth + 1)) return false;
        if (map_->track_positions) {
          auto it = map_->ends.find(&item);
          // Every item has &out as its parent, so note_end has always recorded its end when
          // positions are tracked.
          item_ends.push_back(it->second);
          map_->ends.erase(it);
        }
        for (std::size_t d = first_dup; d < map_->duplicates.size(); ++d)
          if (map_->duplicates[d].object == &item) item_dups.emplace_back(d, items.size());
        items.push_back(std::move(item));
      } else {
        // Without a map nothing is keyed by address, so items are parsed in place even though the
        // vector may reallocate.
        items.emplace_back();
        if (!parse_value(items.back(), &out, depth + 1)) return false;
      }
      skip_space();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        break;
      }
      return fail_at_next("expected `,` or `]`");
    }
    if (map_) {
      // Indexes line up because each item pushed exactly one end while positions were tracked.
      for (std::size_t i = 0; i < item_ends.size(); ++i) map_->ends[&items[i]] = item_ends[i];
      for (auto [d, i] : item_dups) map_->duplicates[d].object = &items[i];
    }
    note_end(&out, parent);
    return true;
  }

  // The text is viewed, not copied, and must outlive the parser; map_ may be null.
  std::string_view text_;
  SourceMap* map_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  Failure failure_;
};

}  // namespace

std::string position_suffix(Position at) { return fmt::format(" at line {} column {}", at.line, at.column); }

std::expected<Value, std::string> parse(std::string_view text, SourceMap* map) {
  return Parser(text, map).run();
}

}  // namespace corvala::json
