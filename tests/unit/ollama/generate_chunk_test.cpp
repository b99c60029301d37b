/*
 * Tests how one line of an Ollama generate stream becomes a GenerateChunk. The line may be an
 * object or a ten-element positional array, and a trailing carriage return is accepted. Errors
 * begin with a fixed message and carry the line and column. A quick reader handles the common
 * object form and must either agree with the full reader or decline the line.
 * read_generate_chunk_into refills a chunk that is already in use, and it must not leave values
 * from an earlier line.
 */
#include <gtest/gtest.h>

#include "ollama/streaming/generate_chunk.hpp"

namespace corvala::ollama {
namespace {

// The trailing "\r" and the unknown object member "x" are both accepted. context keeps the
// extremes of the i32 range, and the durations and counts read as unsigned.
TEST(GenerateChunk, ReadsOneLine) {
  auto full = read_generate_chunk(
      R"({"model":"m","created_at":"t","response":"hi","done":true,"context":[1,-2147483648,2147483647],)"
      R"("total_duration":1999999,"load_duration":2,"prompt_eval_count":3,"eval_count":4,"eval_duration":5,"x":{}})"
      "\r");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->response, "hi");
  EXPECT_TRUE(full->done);
  EXPECT_EQ(full->context, (std::vector<std::int32_t>{1, INT32_MIN, INT32_MAX}));
  EXPECT_EQ(full->total_duration, 1999999u);
  EXPECT_EQ(full->eval_count, 4u);

  // A missing member, a null member and a positional array of nulls all read the same way:
  // response is empty and done is false.
  for (const char* same : {R"({"model":"m","created_at":"t","done":false})",
                           R"({"model":"m","created_at":"t","response":null,"done":false,"context":null})",
                           R"(["m","t",null,false,null,null,null,null,null,null])"}) {
    auto chunk = read_generate_chunk(same);
    ASSERT_TRUE(chunk) << same << ": " << chunk.error();
    EXPECT_EQ(chunk->response, std::nullopt) << same;
    EXPECT_FALSE(chunk->done);
  }
}

TEST(GenerateChunk, RefusesWhatDoesNotFit) {
  struct Case {
    const char* line;
    const char* error_start;
  } cases[] = {
      {R"({"model":"m","done":false})", "missing field `created_at`"},
      {R"({"model":"m","created_at":"t","done":false,"done":true})", "duplicate field `done`"},
      {R"({"model":"m","created_at":"t","done":null})", "invalid type: null, expected a boolean for field `done`"},
      {R"({"model":"m","created_at":"t","done":false,"eval_count":1.5})", "invalid type: floating point, expected u64 for field `eval_count`"},
      {R"({"model":"m","created_at":"t","done":false,"eval_count":-1})", "invalid type: integer, expected u64 for field `eval_count`"},
      {R"({"model":"m","created_at":"t","done":false,"context":[2147483648]})", "invalid type: integer, expected i32 for field `context`"},
      {R"(["m","t",null,false])", "invalid length 4, expected struct GenerateChunk with 10 elements"},
      {R"("text")", "invalid type: string, expected struct GenerateChunk"},
      {"  ", "EOF while parsing a value"},
      {R"({"model":"m"} {})", "trailing characters"},
  };
  // Every case is refused, including blank input and a second value after the first.
  for (const auto& c : cases) {
    auto chunk = read_generate_chunk(c.line);
    ASSERT_FALSE(chunk) << c.line;
    EXPECT_TRUE(chunk.error().starts_with(c.error_start)) << c.line << " -> " << chunk.error();
    EXPECT_NE(chunk.error().find(" at line 1 column "), std::string::npos) << chunk.error();
  }
}

// Most lines are read by a quick reader of their common form; whatever it
// takes must read the same in full, and whatever it declines is left to the
// full reader, not refused.
TEST(GenerateChunk, TheQuickReaderAgreesWithTheFullOne) {
  const char* taken[] = {
      R"({"model":"llama3.2","created_at":"2025-01-15T10:20:30.5Z","response":"Hello","done":false})",
      R"( { "model" : "m" , "created_at":"t", "response":"", "done":true } )" "\r",
      R"({"model":"m","created_at":"t","response":"a\n\"b\" \\ \/ \b\f\r\t\u00e9\u20ac\u0000","done":false})",
      R"({"model":"m","created_at":"t","response":"日本語 😀","done":false})",
      R"({"model":"m","created_at":"t","response":null,"done":false,"total_duration":null})",
      R"({"done":true,"model":"m","created_at":"t","total_duration":18446744073709551615,"load_duration":0,)"
      R"("prompt_eval_count":3,"eval_count":4,"eval_duration":5,"done_reason":"stop","n":-7,"f":false,"z":null})",
  };
  // The quick reader returns an optional and the full reader an expected, so only their values are
  // compared.
  for (const char* line : taken) {
    auto quick = read_common_generate_chunk(line);
    auto full = read_generate_chunk_in_full(line);
    ASSERT_TRUE(quick.has_value()) << line;
    ASSERT_TRUE(full.has_value()) << line << ": " << full.error();
    EXPECT_EQ(*quick, *full) << line;
  }
  // The quick reader must decline these lines. They include a positional array, a context array, a
  // surrogate-pair escape, unknown members holding objects or fractions, a repeated key, an
  // escaped key name and a leading zero. Also declined are counts that overflow or are negative, a
  // byte that is not UTF-8, a raw tab inside a string, trailing text, a null required member and a
  // missing one.
  const char* declined[] = {
      R"(["m","t",null,false,null,null,null,null,null,null])",
      R"({"model":"m","created_at":"t","done":false,"context":[1,2]})",
      R"({"model":"m","created_at":"t","response":"\ud83d\ude00","done":false})",
      R"({"model":"m","created_at":"t","done":false,"x":{}})",
      R"({"model":"m","created_at":"t","done":false,"x":1.5})",
      R"({"model":"m","created_at":"t","done":false,"x":1,"x":2})",
      R"({"\u006dodel":"m","created_at":"t","done":false})",
      R"({"model":"m","created_at":"t","done":false,"eval_count":01})",
      R"({"model":"m","created_at":"t","done":false,"eval_count":18446744073709551616})",
      R"({"model":"m","created_at":"t","done":false,"eval_count":-1})",
      "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"\xff\",\"done\":false}",
      "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"a\tb\",\"done\":false}",
      R"({"model":"m","created_at":"t","done":false} x)",
      R"({"model":null,"created_at":"t","done":false})",
      R"({"model":"m","done":false})",
  };
  // For each declined line, read_generate_chunk must give the same chunk or the same error as the
  // full reader. Declining therefore never changes the outcome.
  for (const char* line : declined) {
    EXPECT_FALSE(read_common_generate_chunk(line).has_value()) << line;
    auto chunk = read_generate_chunk(line);
    auto full = read_generate_chunk_in_full(line);
    ASSERT_EQ(chunk.has_value(), full.has_value()) << line;
    if (chunk) EXPECT_EQ(*chunk, *full) << line;
    else EXPECT_EQ(chunk.error(), full.error()) << line;
  }
}

// A stream reads every line into one chunk: whatever a line leaves out must
// not keep what an earlier line set, whichever reader reads it.
TEST(GenerateChunk, OneChunkReadsEachLineAsAFreshOne) {
  // Later lines leave out members that earlier ones set, such as response, context, eval_duration
  // and done_reason. Long and short strings alternate, so stale or partly overwritten values would
  // show.
  const char* lines[] = {
      R"({"model":"llama3.2","created_at":"2025-01-15T10:20:30.5Z","response":"Hello there, a longer piece","done":false})",
      R"({"model":"m","created_at":"t","done":false})",
      R"({"model":"llama3.2","created_at":"2025-01-15T10:20:30.6Z","response":"a\nb","done":false})",
      R"({"done":true,"model":"m","created_at":"t","total_duration":5,"eval_count":4,"done_reason":"stop"})",
      R"({"model":"m","created_at":"t","response":"x","done":false})",
      R"({"model":"m","created_at":"t","response":"y","done":true,"context":[1,2],"eval_duration":9})",
      R"(["m","t",null,false,null,null,null,null,null,null])",
      R"({"model":"","created_at":"","response":"","done":false})",
      R"({"model":"m","created_at":"t","response":"日本語","done":false})",
  };
  // A single chunk is shared across every line on purpose.
  GenerateChunk reused;
  for (const char* line : lines) {
    auto fresh = read_generate_chunk(line);
    ASSERT_TRUE(fresh) << line << ": " << fresh.error();
    auto read = read_generate_chunk_into(line, reused);
    ASSERT_TRUE(read) << line << ": " << read.error();
    // Equality with a freshly read chunk shows that nothing was left over from the previous line.
    EXPECT_EQ(reused, *fresh) << line;
  }
  // A refused line is refused the same way into a used chunk.
  const char* bad = R"({"model":"m","done":false})";
  // The line lacks created_at. Reading it into a used chunk must give the same error as a fresh
  // read.
  auto read = read_generate_chunk_into(bad, reused);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), read_generate_chunk(bad).error());
}

}  // namespace
}  // namespace corvala::ollama
