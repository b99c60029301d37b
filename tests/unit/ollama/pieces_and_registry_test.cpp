#include <gtest/gtest.h>

#include "ollama/streaming/stream_registry.hpp"
#include "ollama/streaming/stream_task.hpp"

namespace corvala::ollama {
namespace {

std::vector<std::size_t> sizes(std::string_view text, std::size_t limit = kMaxPieceBytes) {
  std::vector<std::size_t> out;
  std::string joined;
  for (auto p : cut_into_pieces(text, limit)) {
    out.push_back(p.size());
    joined += p;
  }
  EXPECT_EQ(joined, text);
  return out;
}

TEST(CutIntoPieces, AtMostTheLimitAndWholeCharacters) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  struct Case {
    std::string text;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {std::string(10000, 'a'), {4096, 4096, 1808}},
      {std::string(4096, 'a'), {4096}},
      {std::string(4097, 'a'), {4096, 1}},
      {std::string(4095, 'a') + euro + "tail", {4095, 7}},
      {std::string(4094, 'a') + euro, {4094, 3}},
      {std::string(4093, 'a') + euro + "b", {4096, 1}},
      {"x", {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes(c.text), c.pieces) << c.text.size();
  // The first piece of the 4095 case ends before the character, the next begins with it.
  const std::string text = std::string(4095, 'a') + euro + "tail";
  auto pieces = cut_into_pieces(text);
  EXPECT_TRUE(pieces[1].starts_with(euro));
}

TEST(StreamRegistry, CancelSetsTheFlagAndKeepsTheEntry) {
  StreamRegistry registry;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(registry.cancel("a"));
  registry.insert("a", flag);
  EXPECT_TRUE(registry.cancel("a"));
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(registry.cancel("a"));
  EXPECT_FALSE(registry.cancel("A"));
  registry.remove("a", flag);
  EXPECT_FALSE(registry.cancel("a"));
  registry.remove("a", flag);  // absent: nothing happens
  EXPECT_EQ(registry.size(), 0u);
}

// A second stream under the same id replaces the first flag; the first
// stream's removal must leave the second stream's entry (and its cancel) alone.
TEST(StreamRegistry, TwoStreamsUnderOneId) {
  StreamRegistry registry;
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  registry.insert("id", first);
  registry.insert("id", second);
  EXPECT_TRUE(registry.cancel("id"));
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  registry.remove("id", first);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.cancel("id"));
  registry.remove("id", second);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(first.use_count(), 1);  // the map holds no flag any more
  EXPECT_EQ(second.use_count(), 1);
}

TEST(GenerateRequest, CompactWithKeysInOrder) {
  EXPECT_EQ(generate_request_body("llama3.2", "Say \"hi\"\n"),
            R"({"model":"llama3.2","prompt":"Say \"hi\"\n","stream":true})");
  EXPECT_EQ(generate_request_body("", ""), R"({"model":"","prompt":"","stream":true})");
}

}  // namespace
}  // namespace corvala::ollama
