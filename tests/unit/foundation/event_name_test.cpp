/*
 * Checks is_valid_event_name. Letters and digits of any script, plus colon, hyphen, underscore and
 * slash, pass. Empty names, spaces, dots, asterisks, invalid UTF-8 and emoji fail.
 */
#include <gtest/gtest.h>

#include "shell/event_name.hpp"

namespace corvala::shell {
namespace {

TEST(EventName, LettersDigitsOfAnyScriptAndFourMarks) {
  const std::pair<const char*, bool> cases[] = {
      {"ollama:stream:abc-1_2/x:chunk", true},
      {"clipboard:new-text", true},
      {"ollama:stream:\xC3\xA9t\xC3\xA9:done", true},  // été
      {"ollama:stream:\xE4\xB8\xAD\xE6\x96\x87:done", true},  // 中文
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"a*b", false},
      {"\xff", false},
      {"emoji\xF0\x9F\x98\x80", false},
  };
  for (auto [name, valid] : cases) EXPECT_EQ(is_valid_event_name(name), valid) << name;
}

}  // namespace
}  // namespace corvala::shell
