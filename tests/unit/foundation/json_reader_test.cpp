/*
 * Checks the record reader. read_sample opens a value against the kSample shape and pulls each
 * field by its index, passing the first error up. read_text and read_value run such a reader over
 * JSON text or over an already parsed Value and turn a ReadError into a message. Messages from
 * text end with the line and column of the failure, while messages from a Value carry none. The
 * parse tests cover number kinds, repeated names, and the texts that are refused.
 */
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "json/record_reader.hpp"

namespace corvala::json {
namespace {

// Target of read_sample. Every successful read overwrites its defaults of size 0 and enabled true.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::uint64_t size = 0;
  bool enabled = true;
};

// The order here gives the indexes read_sample passes to the reader and the order the array form
// must follow. id and size take the default presence, which the cases show to be required.
constexpr FieldSpec kSampleFields[] = {
    {"id"},
    {"note", Presence::Optional},
    {"size"},
    {"enabled", Presence::Defaulted},
};
// The name Sample appears in messages as "struct Sample".
constexpr RecordShape kSample{"Sample", kSampleFields};

// Every reader call returns an expected, and the first error is returned unchanged, so its message
// and position reach read_text.
std::expected<Sample, ReadError> read_sample(const Value& value, const ReadContext& context) {
  auto record = RecordReader::open(value, kSample, context);
  // open fails on a value that is neither an object nor an array, on a wrong array length, on a
  // missing required field and on a duplicate.
  if (!record) return std::unexpected(record.error());
  Sample s;
  auto id = record->text(0);
  if (!id) return std::unexpected(id.error());
  s.id = *id;
  // A null note and an absent note both read as an empty optional.
  auto note = record->optional_text(1);
  if (!note) return std::unexpected(note.error());
  s.note = *note;
  auto size = record->u64(2);
  if (!size) return std::unexpected(size.error());
  s.size = *size;
  // true is the value taken when enabled is absent, as in a three-element array.
  auto enabled = record->boolean(3, true);
  if (!enabled) return std::unexpected(enabled.error());
  s.enabled = *enabled;
  return s;
}

struct TextCase {
  const char* text;
  const char* error;  // nullptr: reads
};

class ReadFromText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadFromText, GivesTheReadersMessageWithItsPosition) {
  const auto& c = GetParam();
  auto result = read_text(c.text, read_sample);
  if (c.error) {
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error);
  } else {
    ASSERT_TRUE(result) << result.error();
  }
}

// Columns count from 1 and point at the character where the failure was found. For {"size":1} the
// missing id is reported at column 10, the closing brace. A duplicate points at the closing quote
// of the repeated name. Errors inside the array form name no field. A repeat inside an unknown
// member is not checked.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReadFromText,
    ::testing::Values(
        TextCase{R"({"id":"a","note":null,"size":1})", nullptr},
        TextCase{R"({"id":"a","size":1,"extra":{"id":5}})", nullptr},  // unknown members skipped
        TextCase{R"(["a",null,1])", nullptr},                            // positional, default taken
        TextCase{R"({"size":1})", "missing field `id` at line 1 column 10"},
        TextCase{R"({"note":"n"})", "missing field `id` at line 1 column 12"},  // first in field order
        TextCase{R"({"id":"a"})", "missing field `size` at line 1 column 10"},
        TextCase{"{\n  \"id\": \"a\"\n}", "missing field `size` at line 3 column 1"},
        TextCase{R"({"id":"a","id":"b","size":1})", "duplicate field `id` at line 1 column 14"},
        TextCase{R"({"id":5,"size":1})", "invalid type: integer, expected a string for field `id` at line 1 column 7"},
        TextCase{R"({"id":null,"size":1})", "invalid type: null, expected a string for field `id` at line 1 column 10"},
        TextCase{R"({"id":"a","size":1.5})", "invalid type: floating point, expected u64 for field `size` at line 1 column 20"},
        TextCase{R"({"id":"a","size":-2})", "invalid type: integer, expected u64 for field `size` at line 1 column 19"},
        TextCase{R"({"id":"a","size":1,"enabled":"yes"})",
                 "invalid type: string, expected a boolean for field `enabled` at line 1 column 34"},
        TextCase{R"("x")", "invalid type: string, expected struct Sample at line 1 column 3"},
        TextCase{"true", "invalid type: boolean, expected struct Sample at line 1 column 4"},
        TextCase{R"(["a"])", "invalid length 1, expected struct Sample with 4 elements at line 1 column 5"},
        TextCase{R"(["a",null,"7"])", "invalid type: string, expected u64 at line 1 column 13"},
        TextCase{R"(["a",null,1,true,5])", "invalid length 5, expected fewer elements in array at line 1 column 19"},
        TextCase{R"({"id":"a","size":1,"extra":{"size":1,"size":2}})", nullptr},  // a repeat in another object
        TextCase{"", "EOF while parsing a value at line 1 column 0"},
        TextCase{R"({"id":)", "EOF while parsing a value at line 1 column 6"},
        TextCase{R"({"id":"a","size":1} x)", "trailing characters at line 1 column 21"},
        TextCase{R"({"id":"a",})", "trailing comma at line 1 column 11"},
        TextCase{R"({id:1})", "key must be a string at line 1 column 2"}));

TEST(ReadFromText, ElementsOfAnArrayAreLocated) {
  auto read_list = [](const Value& v, const ReadContext& ctx) -> std::expected<std::vector<Sample>, ReadError> {
    // kExpectSequence supplies the expected-type wording for a value that is not an array.
    if (!v.is_array()) return std::unexpected(invalid_type(v, kExpectSequence));
    std::vector<Sample> out;
    for (const auto& item : v) {
      auto s = read_sample(item, ctx);
      if (!s) return std::unexpected(s.error());
      out.push_back(*s);
    }
    return out;
  };
  auto ok = read_text("[{\"id\":\"a\",\"size\":1},{\"id\":\"b\",\"size\":2}]", read_list);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at(1).id, "b");

  auto bad = read_text("[\n{\"id\":\"a\",\"size\":1},\n{\"id\":\"b\"}\n]", read_list);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `size` at line 3 column 10");

  auto dup = read_text("[{\"id\":\"a\",\"size\":1},{\"id\":\"b\",\"size\":2,\"size\":3}]", read_list);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `size` at line 1 column 46");
}

// A value of the wrong type may be a secret (a token where a flag belongs):
// messages name the member and the expected type, never the value.
TEST(ReadMessages, NameTheMemberNeverTheValue) {
  // Every expected message below is given in full, so any echo of kSecret in a message would fail
  // the comparison.
  constexpr const char* kSecret = "sk-live-0123456789";
  auto read_nested = [](const Value& v, const ReadContext& ctx) -> std::expected<std::vector<Sample>, ReadError> {
    auto servers = v.find("servers");
    if (servers == v.end() || !servers->is_array()) return std::unexpected(invalid_type(v, kExpectSequence));
    std::vector<Sample> out;
    for (const auto& item : *servers) {
      auto s = read_sample(item, ctx);
      if (!s) return std::unexpected(s.error());
      out.push_back(*s);
    }
    return out;
  };
  // Reads an object of unsigned counts and fails on the first member that is not one; however odd
  // the member's name, it appears in the message.
  auto read_counts = [](const Value& v, const ReadContext&) -> std::expected<std::size_t, ReadError> {
    for (const auto& item : v) {
      if (!item.is_number_unsigned()) return std::unexpected(invalid_type(item, "u64"));
    }
    return v.size();
  };
  struct Case {
    std::string text;
    bool counts;  // read as a map of counts, else as a list of samples under "servers"
    const char* from_text;
    const char* from_value;
  };
  // The value quoted as a JSON string, so it reads as the wrong type in every case.
  const std::string secret = std::string("\"") + kSecret + "\"";
  // Nested failures name the path servers.field with no array index. The key holding a newline and
  // a backtick is shown with the newline escaped and the backtick kept. A failure at the top level
  // names no field.
  const Case cases[] = {
      {R"({"servers":[{"id":"a","size":)" + secret + "}]}", false, "invalid type: string, expected u64 for field `servers.size` at line 1 column 49",
       "invalid type: string, expected u64 for field `servers.size`"},
      {R"({"servers":[{"id":"a","size":1},{"id":"b","size":1,"enabled":)" + secret + "}]}", false,
       "invalid type: string, expected a boolean for field `servers.enabled` at line 1 column 81",
       "invalid type: string, expected a boolean for field `servers.enabled`"},
      {R"({"servers":[)" + secret + "]}", false, "invalid type: string, expected struct Sample for field `servers` at line 1 column 32",
       "invalid type: string, expected struct Sample for field `servers`"},
      {R"({"a\nb`":)" + secret + "}", true, "invalid type: string, expected u64 for field `a\\nb`` at line 1 column 29",
       "invalid type: string, expected u64 for field `a\\nb``"},
      {secret, false, "invalid type: string, expected a sequence at line 1 column 20", "invalid type: string, expected a sequence"},
  };
  // "(read)" marks an unexpected success, so the comparison fails with a readable text.
  auto error_of = [](const auto& result) -> std::string { return result ? "(read)" : result.error(); };
  for (const auto& c : cases) {
    auto value = Value::parse(c.text);
    if (c.counts) {
      EXPECT_EQ(error_of(read_text(c.text, read_counts)), c.from_text);
      // The same reader over a parsed Value gives the same message without the position.
      EXPECT_EQ(error_of(read_value(value, read_counts)), c.from_value);
    } else {
      EXPECT_EQ(error_of(read_text(c.text, read_nested)), c.from_text);
      EXPECT_EQ(error_of(read_value(value, read_nested)), c.from_value);
    }
  }
}

TEST(ReadValue, MessagesCarryNoPosition) {
  auto result = read_value(Value::parse(R"({"size":1})"), read_sample);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "missing field `id`");
}

// A field with an alias accepts either spelling, but both spellings in one object count as a
// duplicate, reported under the field's own name.
TEST(ReadRecord, AliasAndNameTogetherAreADuplicate) {
  static constexpr FieldSpec fields[] = {{"input_schema", Presence::Required, "inputSchema"}};
  static constexpr RecordShape shape{"Tool", fields};
  ReadContext ctx;
  auto both = Value::parse(R"({"input_schema":{},"inputSchema":{}})");
  auto r = RecordReader::open(both, shape, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `input_schema`");
  auto alias = Value::parse(R"({"inputSchema":{"type":"object"}})");
  auto a = RecordReader::open(alias, shape, ctx);
  ASSERT_TRUE(a);
  // get(0) returns the value found under the alias.
  EXPECT_EQ(*a->get(0), Value::parse(R"({"type":"object"})"));
}

// Unlike the record reader, plain parse accepts a repeated name, keeps its last value, and dumps
// members sorted by name.
TEST(Parse, KeepsTheLastValueOfARepeatedNameAndSortsMembers) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":2,"b":3})");
}

TEST(Parse, NumbersKeepTheirKind) {
  // The largest u64 stays unsigned, the smallest i64 stays a signed integer, and one past the u64
  // maximum becomes floating point.
  auto v = parse(R"([18446744073709551615, -9223372036854775808, 1.5, 18446744073709551616])");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_EQ((*v)[0].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());  // beyond 64 bits
}

TEST(Parse, RefusesWhatIsNotJson) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The 200 opening brackets fail at column 129, the 129th bracket, so nesting stops there.
  const Case cases[] = {
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
  // A surrogate pair escaped as two halves decodes to one four-byte UTF-8 character, whereas a
  // lone high half is refused.
  auto pair = parse(R"("\ud83d\ude00")");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->get<std::string>(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace corvala::json
