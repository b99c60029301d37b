#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/bridge.hpp"
#include "shell/launch_key.hpp"

namespace corvala::shell {
namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

TEST(ShellBridge, OnlyTopFrameMessagesWithTheLaunchKeyAreCalls) {
  struct Case {
    const char* name;
    std::string message;
    bool accepted;
  } cases[] = {
      {"complete", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":7,"cmd":"greet","args":{"name":"Ada"}})", true},
      {"no args", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":7,"cmd":"greet"})", true},
      {"no key", R"({"top":true,"id":7,"cmd":"greet","args":{}})", false},
      {"wrong key", R"({"key":"00112233445566778899aabbccddeefe","top":true,"id":7,"cmd":"greet"})", false},
      {"key prefix", R"({"key":"0011223344556677","top":true,"id":7,"cmd":"greet"})", false},
      {"key not text", R"({"key":1,"top":true,"id":7,"cmd":"greet"})", false},
      {"sub-frame", R"({"key":"00112233445566778899aabbccddeeff","top":false,"id":7,"cmd":"greet"})", false},
      {"frame unknown", R"({"key":"00112233445566778899aabbccddeeff","id":7,"cmd":"greet"})", false},
      {"negative id", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":-1,"cmd":"greet"})", false},
      {"text id", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":"7","cmd":"greet"})", false},
      {"no command", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":7})", false},
      {"array", R"([1,2])", false},
      {"not JSON", R"({"key":)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_bridge_message(c.message, kKey);
    ASSERT_EQ(message.has_value(), c.accepted);
    if (message) {
      EXPECT_EQ(message->id, 7u);
      EXPECT_EQ(message->cmd, "greet");
      EXPECT_TRUE(message->args.is_object());
    }
  }
}

TEST(ShellBridge, ScriptsCarryTheKeyAndSurviveAnyPayload) {
  const std::string script = bridge_script(kKey);
  EXPECT_NE(script.find(kKey), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);

  EXPECT_EQ(answer_script(3, CommandResult(std::unexpected(std::string("it's \"bad\"")))),
            R"(window.__CORVALA_IPC__.answer(3, false, "it's \"bad\"");)");
  // Text that is not UTF-8 is replaced, never thrown.
  json::Record payload = std::string("\xff\xfe");
  EXPECT_NO_THROW(event_script({1, 2}, "clipboard:new-text", payload));
  EXPECT_EQ(event_script({1, 2}, "a:b", json::Record{{"n", 1}}),
            R"(window.__CORVALA_IPC__.event([1,2], "a:b", {"n":1});)");
}

TEST(ShellBridge, LaunchKeysAreSixteenRandomBytes) {
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    auto key = draw_launch_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace corvala::shell
