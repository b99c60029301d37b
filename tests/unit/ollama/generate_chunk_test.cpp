#include <gtest/gtest.h>

#include "ollama/streaming/generate_chunk.hpp"

namespace corvala::ollama {
namespace {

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
  for (const auto& c : cases) {
    auto chunk = read_generate_chunk(c.line);
    ASSERT_FALSE(chunk) << c.line;
    EXPECT_TRUE(chunk.error().starts_with(c.error_start)) << c.line << " -> " << chunk.error();
    EXPECT_NE(chunk.error().find(" at line 1 column "), std::string::npos) << chunk.error();
  }
}

}  // namespace
}  // namespace corvala::ollama
