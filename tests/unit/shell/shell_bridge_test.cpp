/*
 * Checks the message bridge between page scripts and the shell. It covers which raw messages
 * read_bridge_message accepts as calls, and how a call whose body fails to parse is still answered
 * with the parser's error. It also covers the text of answers and events written back to pages,
 * and the launch key that ties messages to one launch. An envelope counts only when its key
 * matches the launch key exactly, it comes from the top frame, and it carries a non-negative
 * integer id and a command.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "shell/bridge.hpp"
#include "shell/launch_key.hpp"

namespace corvala::shell {
namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

// Arguments are optional, and a message without args still reads args as an object. A key that is
// only a prefix of the launch key is rejected, as is a key that is not text and a frame flag that
// is false or absent.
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
      ASSERT_TRUE(message->call) << message->call.error();
      EXPECT_EQ(message->call->cmd, "greet");
      EXPECT_TRUE(message->call->args.is_object());
    }
  }
}

// What JSON.stringify writes for a lone surrogate, and other text the reader
// refuses after the envelope: the call is still the shell's to answer, with the
// reader's error; without the key it is still not.
TEST(ShellBridge, ACallWhoseTextDoesNotReadIsAnsweredWithTheReadersError) {
  // The envelope ends with a comma, so each case appends the command and arguments that follow it.
  const std::string envelope = R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":9,)";
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> error;  // nothing: not a call the shell answers
  } cases[] = {
      {"lone surrogate", envelope + R"("cmd":"greet","args":{"name":"a\udc80"}})", "surrogate in hex escape"},
      {"lone surrogate in the name", envelope + R"("cmd":"gr\ud800","args":{}})", "unexpected end of hex escape"},
      {"nested too deep", envelope + R"("cmd":"greet","args":{"name":)" + std::string(200, '[') +
                              std::string(200, ']') + "}}",
       "recursion limit exceeded"},
      {"cut short", envelope + R"("cmd":"greet","args":{"name":"Ada)", "EOF while parsing a string"},
      {"wrong key", R"({"key":"00112233445566778899aabbccddeefe","top":true,"id":9,"cmd":"greet","args":{"name":"a\udc80"}})",
       std::nullopt},
      {"sub-frame", R"({"key":"00112233445566778899aabbccddeeff","top":false,"id":9,"cmd":"greet","args":{"name":"a\udc80"}})",
       std::nullopt},
      {"key only in an argument", R"({"top":true,"id":9,"args":{"key":"00112233445566778899aabbccddeeff","x":"\udc80"}})",
       std::nullopt},
      {"no id before the fault", R"({"key":"00112233445566778899aabbccddeeff","top":true,"cmd":"\udc80","id":9})",
       std::nullopt},
  };
  // In the last case the id follows the faulty command, so reading fails before the id is known
  // and nothing is returned. A key found only inside args likewise does not make an envelope.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_bridge_message(c.message, kKey);
    // A message must come back exactly when the case names an error, and it then carries id 9 and
    // a failed call.
    ASSERT_EQ(message.has_value(), c.error.has_value());
    if (!message) continue;
    EXPECT_EQ(message->id, 9u);
    ASSERT_FALSE(message->call);
    EXPECT_NE(message->call.error().find(*c.error), std::string::npos) << message->call.error();
    EXPECT_NE(message->call.error().find(" at line 1 column "), std::string::npos) << message->call.error();
  }
}

TEST(ShellBridge, ScriptsCarryTheKeyAndSurviveAnyPayload) {
  const std::string script = bridge_script(kKey);
  EXPECT_NE(script.find(kKey), std::string::npos);
  // The @KEY@ placeholder must be fully replaced by the key.
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);

  // An answer is written as [id, ok, payload], and an error's text becomes a JSON string with its
  // quotes escaped.
  EXPECT_EQ(answer_item(3, CommandResult(std::unexpected(std::string("it's \"bad\"")))),
            R"([3,false,"it's \"bad\""])");
  EXPECT_EQ(answer_item(4, CommandResult(json::Record{{"a", 1}})), R"([4,true,{"a":1}])");
  // Text that is not UTF-8 is replaced, never thrown.
  json::Record payload = std::string("\xff\xfe");
  // An event is written as [listener ids, name, payload], and bytes that are not UTF-8 still
  // produce text the JSON reader accepts.
  EXPECT_TRUE(json::Value::accept(event_item({1, 2}, "clipboard:new-text", payload)));
  EXPECT_EQ(event_item({1, 2}, "a:b", json::Record{{"n", 1}}), R"([[1,2],"a:b",{"n":1}])");
}

TEST(ShellBridge, LaunchKeysAreSixteenRandomBytes) {
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    auto key = draw_launch_key();
    ASSERT_TRUE(key);
    // 32 lowercase hex characters encode 16 bytes. Three draws that all differ show that the bytes
    // vary from draw to draw.
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace corvala::shell
