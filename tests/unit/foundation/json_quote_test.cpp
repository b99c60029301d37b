#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/quote.hpp"

namespace corvala::json {
namespace {

// Written by hand, a string must be what the serializer writes, byte for
// byte: the page reads both, and event text is compared in tests.
TEST(Quote, WritesWhatDumpWrites) {
  std::vector<std::string> texts = {"", "plain", "tab\there", "\"quoted\" \\ back", "é, 日本, 😀",
                                    std::string("nul\0inside", 10), "\x7f del", "end\\"};
  for (int c = 0; c < 0x80; ++c) texts.push_back(std::string(1, static_cast<char>(c)) + "x");
  for (const auto& text : texts) {
    std::string written = "[";  // appended to what is there
    append_quoted(written, text);
    EXPECT_EQ(std::string_view(written).substr(1), Record(text).dump()) << testing::PrintToString(text);
  }
}

// The scan goes 16 and 8 bytes at a time, then byte by byte: one special byte
// at every place of texts of every length up to past two steps, with plain
// bytes and later special ones around it, must be found where it is.
TEST(Quote, FindsTheFirstSpecialByteWhereverItIs) {
  auto first = [](std::string_view text, bool non_ascii) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || (non_ascii && c >= 0x80)) return i;
    }
    return text.size();
  };
  const char bytes[] = {'\0', '\x1f', ' ', '"', '\\', '\x7f', '\x80', '\xff', 'a'};
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      for (char b : bytes) {
        std::string text(size, 'x');
        if (at < size) text[at] = b;
        if (at + 3 < size) text[at + 3] = '"';  // a later one is not the first
        for (std::size_t from : {std::size_t{0}, at / 2}) {
          const std::string_view rest = std::string_view(text).substr(from);
          EXPECT_EQ(special_at<false>(text, from) - from, first(rest, false)) << size << " " << at << " " << int(b);
          EXPECT_EQ(special_at<true>(text, from) - from, first(rest, true)) << size << " " << at << " " << int(b);
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvala::json
