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

}  // namespace
}  // namespace corvala::json
