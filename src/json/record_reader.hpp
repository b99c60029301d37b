#pragma once
// Strict reading of records (fixed sets of named fields) out of JSON values.
//
// One set of messages for every record reader in the program:
//   missing field `id`                        a required field is absent
//   duplicate field `id`                      a field's name given twice
//   invalid type: string, expected u64        a value of the wrong JSON type
//   invalid length 3, expected struct X with 9 elements
// A record is an object (exact snake_case names, unknown members skipped) or,
// in positional form, an array of its values in field order. A value that is
// neither is "invalid type: ..., expected struct X". A value of the wrong type
// is described by its JSON type alone, never by its content (it may be a secret
// and messages reach logs), and the member holding it is named: "... expected
// u64 for field `size`". Read from text, every message ends with
// " at line L column C".
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/json.hpp"
#include "json/parse.hpp"
#include "runtime/try.hpp"

namespace corvala::json {

enum class Presence {
  Required,   // absent: "missing field" (or, positionally, "invalid length")
  Optional,   // absent or null: none; positionally it must still be there
  Defaulted,  // absent: the reader's default, in both forms
};

struct FieldSpec {
  std::string_view name;
  Presence presence = Presence::Required;
  std::string_view alias = {};  // a second accepted name; both present is a duplicate
};

// A record's fields, read by their place in `fields`. Each reader names the
// places next to its table, in the same order:
//   enum Field : std::size_t { kId, kName };
//   constexpr FieldSpec kFields[] = {{"id"}, {"name"}};
//   CORVALA_TRY(name, record.text(kName));
struct RecordShape {
  std::string_view name;  // as in "struct McpServerConfig"
  std::span<const FieldSpec> fields;
};

struct ReadError {
  std::string message;
  const Value* at = nullptr;      // the value the message is about (for its position)
  std::optional<Position> where;  // set when the position is known directly
  bool names_member = false;      // rendered with the name of the member holding `at`
};

// Where the value being read came from: with a SourceMap that tracks positions,
// messages get their position suffix.
struct ReadContext {
  const SourceMap* map = nullptr;
  const Value* root = nullptr;

  std::string render(const ReadError& error) const;
};

// How a value is described in "invalid type: {}, expected {}": its JSON type.
std::string describe_unexpected(const Value& value);

ReadError invalid_type(const Value& value, std::string_view expected);

class RecordReader {
 public:
  static std::expected<RecordReader, ReadError> open(const Value& value, const RecordShape& shape,
                                                     const ReadContext& context);

  bool positional() const { return positional_; }

  // The raw member or element, nullptr when absent.
  const Value* get(std::size_t field) const;

  // Typed reads; each honours the field's presence. Null counts as absent only
  // for Optional fields.
  std::expected<std::string, ReadError> text(std::size_t field) const;
  std::expected<std::optional<std::string>, ReadError> optional_text(std::size_t field) const;
  std::expected<bool, ReadError> boolean(std::size_t field, bool fallback) const;
  std::expected<std::optional<bool>, ReadError> optional_boolean(std::size_t field) const;
  std::expected<std::uint64_t, ReadError> u64(std::size_t field) const;
  std::expected<std::optional<std::uint64_t>, ReadError> optional_u64(std::size_t field) const;
  std::expected<std::optional<std::int64_t>, ReadError> optional_i64(std::size_t field) const;
  // Any JSON value (null included); absent per presence (nullptr for an absent
  // Optional or Defaulted field).
  std::expected<const Value*, ReadError> any(std::size_t field) const;

  // The error for an absent field of this record (missing, or invalid length).
  ReadError absent(std::size_t field) const;

  const ReadContext& context() const { return *context_; }

 private:
  RecordReader(const Value& value, const RecordShape& shape, const ReadContext& context, bool positional)
      : value_(&value), shape_(&shape), context_(&context), positional_(positional) {}

  // nullptr and no error: absent but allowed. Error: absent and not allowed.
  std::expected<const Value*, ReadError> present(std::size_t field) const;

  const Value* value_;
  const RecordShape* shape_;
  const ReadContext* context_;
  bool positional_;
};

// Expectation texts shared by readers.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";

// Reads a value that has already been parsed: messages carry no position.
template <class Read>
auto read_value(const Value& value, Read&& read)
    -> std::expected<typename std::invoke_result_t<Read, const Value&, const ReadContext&>::value_type,
                     std::string> {
  ReadContext context{nullptr, &value};
  auto result = read(value, context);
  if (!result) return std::unexpected(context.render(result.error()));
  return std::move(*result);
}

// Parses `text` and reads it; every message ends with its position. The happy
// path parses once without positions; a failure parses again with them.
template <class Read>
auto read_text(std::string_view text, Read&& read)
    -> std::expected<typename std::invoke_result_t<Read, const Value&, const ReadContext&>::value_type,
                     std::string> {
  SourceMap quick;
  CORVALA_TRY(parsed, parse(text, &quick));
  {
    ReadContext context{&quick, &parsed};
    auto result = read(parsed, context);
    if (result) return std::move(*result);
  }
  SourceMap located;
  located.track_positions = true;
  auto again = parse(text, &located);
  ReadContext context{&located, &*again};
  auto result = read(*again, context);
  if (result) return std::move(*result);  // cannot differ, but never report a success as failure
  return std::unexpected(context.render(result.error()));
}

}  // namespace corvala::json
