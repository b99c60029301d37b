/*
 * Tests the JSON readers and writers behind the MCP client. Tool lists and call results accept
 * both camelCase and snake_case member names and are written back in snake_case. Reply ids,
 * JSON-RPC reply outcomes, request lines, server capabilities and error display texts are checked
 * against exact strings. These readers work on parsed values rather than text, so their messages
 * carry no line or column.
 */
#include <gtest/gtest.h>

#include "support/mcp/case_name.hpp"

#include "mcp/client_error.hpp"
#include "mcp/json_rpc_request.hpp"
#include "mcp/json_rpc_response.hpp"
#include "mcp/server_capabilities.hpp"
#include "mcp/timings.hpp"
#include "mcp/tool_records.hpp"

namespace corvala::mcp {
namespace {

using json::Value;

// Exactly one of answer and error is set. answer is compared with the written record's compact
// dump.
struct ReadCase {
  const char* value;
  const char* answer;  // the record written back, or
  const char* error;   // the reader's message
};
void PrintTo(const ReadCase& c, std::ostream* os) { corvala::testing::print_case_name(c.value, os); }

// Generic over any reader and writer pair: json::read_value applies read to the parsed value, and
// on success write turns the record back into a value. The dumps sort object keys, which is why
// the expected answers list members alphabetically.
void expect_read(const ReadCase& c, auto read, auto write) {
  auto result = json::read_value(Value::parse(c.value), read);
  if (c.error) {
    ASSERT_FALSE(result) << c.value;
    EXPECT_EQ(result.error(), c.error) << c.value;
  } else {
    ASSERT_TRUE(result) << c.value << ": " << result.error();
    EXPECT_EQ(write(*result).dump(), c.answer);
  }
}

class ToolList : public ::testing::TestWithParam<ReadCase> {};
// take_tool_list is called directly rather than through expect_read. The taken list is moved into
// tool_list_record to be written back.
TEST_P(ToolList, ReadsBothMemberSpellingsAndAnswersSnakeCase) {
  const auto& c = GetParam();
  auto taken = take_tool_list(Value::parse(c.value));
  if (c.error) {
    ASSERT_FALSE(taken) << c.value;
    EXPECT_EQ(taken.error(), c.error) << c.value;
  } else {
    ASSERT_TRUE(taken) << c.value << ": " << taken.error();
    EXPECT_EQ(tool_list_record(std::move(*taken)).dump(), c.answer);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolList,
    ::testing::Values(
        ReadCase{"[]", "[]", nullptr},
        ReadCase{R"([{"name":"echo","description":"d","inputSchema":{"type":"object","properties":{}},"title":"T"}])",
                 R"([{"name":"echo","description":"d","input_schema":{"properties":{},"type":"object"}}])", nullptr},
        ReadCase{R"([{"name":"e","description":"d","input_schema":null}])",
                 R"([{"name":"e","description":"d","input_schema":null}])", nullptr},
        ReadCase{R"([{"name":"e","description":"d","input_schema":{},"inputSchema":{}}])", nullptr,
                 "duplicate field `input_schema`"},
        // Servers leave the description out; the name and the schema stay required.
        ReadCase{R"([{"name":"e","inputSchema":{}}])", R"([{"name":"e","description":"","input_schema":{}}])", nullptr},
        ReadCase{R"([{"inputSchema":{}}])", nullptr, "missing field `name`"},
        ReadCase{R"([{"name":"e"}])", nullptr, "missing field `input_schema`"},
        ReadCase{R"([{"name":"e","description":null,"input_schema":{}}])", nullptr,
                 "invalid type: null, expected a string for field `description`"},
        ReadCase{R"([{"name":"e","description":"d","schema":{}}])", nullptr, "missing field `input_schema`"},
        ReadCase{R"([{}])", nullptr, "missing field `name`"},
        ReadCase{R"({"name":"e"})", nullptr, "invalid type: map, expected a sequence"},
        ReadCase{R"([["e","d",{"b":1,"a":2}]])", R"([{"name":"e","description":"d","input_schema":{"a":2,"b":1}}])",
                 nullptr},
        // Every kind of JSON value keeps its kind in the answer's schema.
        ReadCase{R"([{"name":"e","description":"d","inputSchema":{"z":[1,-2,3.5,1e300,18446744073709551615,true,null,"\u00e9",{}],"a":{"y":[],"b":false}}}])",
                 R"([{"name":"e","description":"d","input_schema":{"a":{"b":false,"y":[]},"z":[1,-2,3.5,1e+300,18446744073709551615,true,null,"é",{}]}}])",
                 nullptr}));

// Same pattern as ToolList, through expect_read with the call-result reader and writer.
class CallResult : public ::testing::TestWithParam<ReadCase> {};
TEST_P(CallResult, ReadsBothMemberSpellingsAndAnswersSnakeCase) {
  expect_read(GetParam(), read_call_tool_result, call_tool_result_record);
}
// is_error defaults to false, and isError and mimeType read in either spelling. A null text member
// is left out of the answer. A type error names the member as the input spelled it (isError),
// while a duplicate names the snake_case field. Nested members are named by a dotted path such as
// content.text.
INSTANTIATE_TEST_SUITE_P(
    Results, CallResult,
    ::testing::Values(
        ReadCase{R"({"content":[]})", R"({"content":[],"is_error":false})", nullptr},
        ReadCase{R"({"content":[{"type":"text","text":"Echo: hi"}]})",
                 R"({"content":[{"type":"text","text":"Echo: hi"}],"is_error":false})", nullptr},
        ReadCase{R"({"content":[{"type":"text","text":"no such tool"}],"isError":true})",
                 R"({"content":[{"type":"text","text":"no such tool"}],"is_error":true})", nullptr},
        ReadCase{R"({"content":[],"is_error":true})", R"({"content":[],"is_error":true})", nullptr},
        ReadCase{R"({"content":[{"type":"image","data":"iVBO","mimeType":"image/png"}]})",
                 R"({"content":[{"type":"image","data":"iVBO","mime_type":"image/png"}],"is_error":false})", nullptr},
        ReadCase{R"({"content":[{"type":"image","data":"x","mime_type":"image/png"}]})",
                 R"({"content":[{"type":"image","data":"x","mime_type":"image/png"}],"is_error":false})", nullptr},
        ReadCase{R"({"content":[{"type":"text","text":null}]})", R"({"content":[{"type":"text"}],"is_error":false})",
                 nullptr},
        ReadCase{R"({"content":[],"isError":true,"is_error":false})", nullptr, "duplicate field `is_error`"},
        ReadCase{R"({"content":[{"type":"i","mimeType":"a","mime_type":"b"}]})", nullptr,
                 "duplicate field `mime_type`"},
        ReadCase{R"({"isError":false})", nullptr, "missing field `content`"},
        ReadCase{R"({"content":null})", nullptr, "invalid type: null, expected a sequence for field `content`"},
        ReadCase{R"({"content":[],"isError":null})", nullptr, "invalid type: null, expected a boolean for field `isError`"},
        ReadCase{R"({"content":[{"text":"t"}]})", nullptr, "missing field `type`"},
        ReadCase{R"({"content":[{"type":"text","text":5}]})", nullptr, "invalid type: integer, expected a string for field `content.text`"},
        ReadCase{R"("done")", nullptr, "invalid type: string, expected struct CallToolResult"},
        ReadCase{R"({"content":["x"]})", nullptr, "invalid type: string, expected struct ToolResultContent for field `content`"}));

// reply_id gives 0 for anything but a non-negative integer that fits in 64 bits. That covers a
// string, a negative number, 2.0, null, an object, a non-object reply and 2^64. has_reply_id only
// asks whether an object has an id member, so an id of null still counts.
TEST(ReplyId, OnlyANonNegative64BitIntegerIsAnId) {
  EXPECT_EQ(reply_id(Value::parse(R"({"id":2})")), 2u);
  EXPECT_EQ(reply_id(Value::parse(R"({"id":18446744073709551615})")), 18446744073709551615ull);
  for (const char* other : {R"({"id":"2"})", R"({"id":-2})", R"({"id":2.0})", R"({"id":null})", R"({"id":{}})",
                            R"([1])", R"({"id":18446744073709551616})"}) {
    EXPECT_EQ(reply_id(Value::parse(other)), 0u) << other;
  }
  EXPECT_TRUE(has_reply_id(Value::parse(R"({"id":null})")));
  EXPECT_FALSE(has_reply_id(Value::parse(R"({"method":"notifications/message"})")));
  EXPECT_FALSE(has_reply_id(Value::parse("[]")));
}

// An error member decides the outcome even when a result is present. The code falls back to -1
// unless it is an integer within 32-bit signed range, so 2147483647 is kept while 2.5, 4294967296
// and -2147483649 are not. The message falls back to "unknown error" unless it is a string. A
// reply with neither member is an unexpected response, and a null result still succeeds.
TEST(ReplyOutcome, ErrorWinsAndItsCodeAndMessageFallBack) {
  struct Case {
    const char* reply;
    const char* message;  // nullptr: gives the result
  };
  const Case cases[] = {
      {R"({"id":1,"error":{"code":-32601,"message":"Method not found"}})",
       "JSON-RPC error (code -32601): Method not found"},
      {R"({"id":1,"error":{}})", "JSON-RPC error (code -1): unknown error"},
      {R"({"id":1,"error":null})", "JSON-RPC error (code -1): unknown error"},
      {R"({"id":1,"error":{"code":4294967296,"message":7}})", "JSON-RPC error (code -1): unknown error"},
      {R"({"id":1,"error":{"code":2.5,"message":"m"}})", "JSON-RPC error (code -1): m"},
      {R"({"id":1,"error":{"code":2147483647,"message":"m"}})", "JSON-RPC error (code 2147483647): m"},
      {R"({"id":1,"error":{"code":-2147483649,"message":"m"}})", "JSON-RPC error (code -1): m"},
      {R"({"id":1,"error":{"code":1},"result":{}})", "JSON-RPC error (code 1): unknown error"},
      {R"({"id":1,"method":"sampling/createMessage"})", "unexpected response: response missing 'result' field"},
      {R"({"id":1,"result":null})", nullptr},
  };
  // Each reply either fails with the exact display text or succeeds with a null value.
  for (const auto& c : cases) {
    auto outcome = reply_outcome(Value::parse(c.reply));
    if (c.message) {
      ASSERT_FALSE(outcome) << c.reply;
      EXPECT_EQ(outcome.error().display(), c.message);
    } else {
      ASSERT_TRUE(outcome) << c.reply;
      EXPECT_TRUE(outcome->is_null());
    }
  }
}

// request_line writes compact JSON with keys sorted at every depth: id, jsonrpc, method, params. A
// request with no params has no params member. Non-ASCII text stays raw, control characters are
// escaped as \n, and the line ends with exactly one line feed.
TEST(RequestLine, IsCompactSortedAndEndsWithOneLineFeed) {
  JsonRpcRequest init{"2.0", 1, "initialize",
                      Value{{"protocolVersion", "2024-11-05"},
                            {"clientInfo", {{"version", "0.2.0"}, {"name", "corvala-desktop"}}},
                            {"capabilities", Value::object()}}};
  EXPECT_EQ(*request_line(init),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":"
            "{\"name\":\"corvala-desktop\",\"version\":\"0.2.0\"},\"protocolVersion\":\"2024-11-05\"}}\n");
  EXPECT_EQ(*request_line({"2.0", 2, "tools/list", std::nullopt}), "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n");
  auto args = json::parse(R"({"z":1,"y":{"b":"\u00e9\n","a":null}})");
  EXPECT_EQ(*request_line({"2.0", 2, "tools/call", Value{{"name", "t"}, {"arguments", *args}}}),
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"y\":{\"a\":null,"
            "\"b\":\"\xC3\xA9\\n\"},\"z\":1},\"name\":\"t\"}}\n");
}

// read_server_capabilities looks only at top-level tools, resources and prompts. A full initialize
// result nests them under "capabilities", so all three read as absent. A null member also reads as
// absent, and an unset flag such as list_changed reads as false.
TEST(ServerCapabilities, ReadsTopLevelMembersOnly) {
  auto usual = json::read_value(
      Value::parse(R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"s"}})"),
      read_server_capabilities);
  ASSERT_TRUE(usual);
  EXPECT_FALSE(usual->tools || usual->resources || usual->prompts);

  auto direct = json::read_value(
      Value::parse(R"({"tools":{"list_changed":true},"resources":{"subscribe":true},"prompts":null})"),
      read_server_capabilities);
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->tools->list_changed);
  EXPECT_TRUE(direct->resources->subscribe);
  EXPECT_FALSE(direct->resources->list_changed);
  EXPECT_FALSE(direct->prompts);

  struct Case {
    const char* result;
    const char* error;
  };
  // Structured bindings unpack each Case from the braced list.
  for (auto [result, error] : {Case{R"({"tools":5})", "invalid type: integer, expected struct ToolsCapability for field `tools`"},
                               Case{R"({"resources":{"subscribe":"yes"}})",
                                    "invalid type: string, expected a boolean for field `resources.subscribe`"},
                               Case{R"("ok")", "invalid type: string, expected struct ServerCapabilities"}}) {
    auto caps = json::read_value(Value::parse(result), read_server_capabilities);
    ASSERT_FALSE(caps) << result;
    EXPECT_EQ(caps.error(), error);
  }
}

// Transport errors display as "transport error: " followed by a phrase for their kind and then the
// detail. Serialization and unexpected-response errors built directly have only their own prefix.
// format_limit writes whole seconds as "30s", so the default reply_limit is 30 seconds, and other
// limits in milliseconds.
TEST(ErrorTexts, NestAsThePageSeesThem) {
  auto spawn = McpClientError::from({TransportError::Kind::Spawn, "command must be an absolute path"});
  EXPECT_EQ(spawn.display(), "transport error: failed to spawn process: command must be an absolute path");
  EXPECT_EQ(McpClientError::from({TransportError::Kind::ProcessExited, "p"}).display(),
            "transport error: process exited unexpectedly: p");
  EXPECT_EQ(McpClientError::from({TransportError::Kind::Io, "x"}).display(), "transport error: I/O error: x");
  EXPECT_EQ(McpClientError::from({TransportError::Kind::Serialization, "x"}).display(),
            "transport error: serialization error: x");
  EXPECT_EQ(McpClientError::serialization("m").display(), "serialization error: m");
  EXPECT_EQ(McpClientError::unexpected_response("m").display(), "unexpected response: m");
  // The product's limits read in whole seconds; shortened ones in milliseconds.
  EXPECT_EQ(format_limit(McpTimings{}.reply_limit), "30s");
  EXPECT_EQ(format_limit(std::chrono::milliseconds(250)), "250ms");
}

}  // namespace
}  // namespace corvala::mcp
