// The MCP client over a scripted server: matching replies, errors, the limits.
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/mcp/case_name.hpp"

#include "helpers.hpp"
#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"

namespace corvala::mcp {
namespace {

using namespace std::chrono_literals;
using corvala::testing::run_task;
using testing::fast_timings;
using testing::scripted;
using testing::TempDir;

enum class Op { List, Call };

struct ClientCase {
  const char* what;
  Op op;
  std::vector<std::string> steps;  // the server's steps; each run ends with "hang"
  std::string answer;              // the answer's JSON, or
  std::string error;               // its error text
};
void PrintTo(const ClientCase& c, std::ostream* os) { corvala::testing::print_case_name(c.what, os); }

CommandResult run_op(Op op, std::vector<std::string> steps, McpTimings timings, const std::string& pidfile) {
  steps.insert(steps.begin(), "pidfile:" + pidfile);
  steps.push_back("hang");
  auto manager = std::make_shared<McpManager>("/nonexistent/mcp_servers.json", std::vector{scripted(steps)});
  if (op == Op::List) return run_task(list_mcp_tools(manager, "scripted", timings));
  return run_task(call_mcp_tool(manager, "scripted", "t", json::Value::object(), timings));
}

class Client : public ::testing::TestWithParam<ClientCase> {};

TEST_P(Client, MatchesRepliesAndReportsFailuresLeavingNoServer) {
  TempDir dir;
  auto timings = fast_timings();
  // Only the cases that wait for a reply that never comes get a short limit.
  if (GetParam().error.find("timed out") != std::string::npos) timings.reply_limit = 300ms;
  auto answer = run_op(GetParam().op, GetParam().steps, timings, (dir / "pid").string());
  if (GetParam().error.empty()) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), GetParam().answer);
  } else {
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), GetParam().error);
  }
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));
}

std::string reply(std::string_view body) { return fmt::format(R"(reply:{{"jsonrpc":"2.0","id":$ID,{}}})", body); }
const std::string kResult = R"("result":{"content":[{"type":"text","text":"ok"}]})";
const std::string kOk = R"({"content":[{"type":"text","text":"ok"}],"is_error":false})";

INSTANTIATE_TEST_SUITE_P(
    Replies, Client,
    ::testing::Values(
        ClientCase{"notification first", Op::Call,
                   {"init", "read", R"(reply:{"jsonrpc":"2.0","method":"notifications/message","params":{}})",
                    reply(kResult)},
                   kOk, ""},
        ClientCase{"other ids skipped", Op::Call,
                   {"init", "read", R"(reply:{"jsonrpc":"2.0","id":7,"result":{}})",
                    R"(reply:{"jsonrpc":"2.0","id":1,"result":{}})", reply(kResult)},
                   kOk, ""},
        ClientCase{"only another id", Op::Call,
                   {"init", "read", R"(reply:{"jsonrpc":"2.0","id":1,"result":{"content":[]}})"}, "",
                   "unexpected response: request timed out after 300ms"},
        ClientCase{"string id", Op::Call,
                   {"init", "read", R"(reply:{"jsonrpc":"2.0","id":"2","result":{"content":[]}})"}, "",
                   "unexpected response: request timed out after 300ms"},
        ClientCase{"silent after initialize", Op::Call, {"init"}, "",
                   "unexpected response: request timed out after 300ms"},
        ClientCase{"input closed before the initialize reply", Op::List, {"read", "closein", reply(R"("result":{})")},
                   "", "transport error: I/O error: Broken pipe (os error 32)"},
        ClientCase{"a request of the server", Op::Call,
                   {"init", "read", R"(reply:{"jsonrpc":"2.0","id":$ID,"method":"sampling/createMessage"})"}, "",
                   "unexpected response: response missing 'result' field"},
        ClientCase{"error object", Op::Call,
                   {"init", "read", reply(R"("error":{"code":-32601,"message":"Method not found"})")}, "",
                   "JSON-RPC error (code -32601): Method not found"},
        ClientCase{"empty error", Op::Call, {"init", "read", reply(R"("error":{})")}, "",
                   "JSON-RPC error (code -1): unknown error"},
        ClientCase{"null error", Op::Call, {"init", "read", reply(R"("error":null)")}, "",
                   "JSON-RPC error (code -1): unknown error"},
        ClientCase{"code beyond 32 bits", Op::Call,
                   {"init", "read", reply(R"("error":{"code":4294967296,"message":"big"})")}, "",
                   "JSON-RPC error (code -1): big"},
        ClientCase{"fractional code", Op::Call, {"init", "read", reply(R"("error":{"code":2.5,"message":"half"})")},
                   "", "JSON-RPC error (code -1): half"},
        ClientCase{"error and result", Op::Call,
                   {"init", "read", reply(R"("error":{"code":5,"message":"both"},)" + kResult)}, "",
                   "JSON-RPC error (code 5): both"},
        ClientCase{"null result", Op::Call, {"init", "read", reply(R"("result":null)")}, "",
                   "unexpected response: invalid tools/call response: invalid type: null, expected struct "
                   "CallToolResult"},
        ClientCase{"initialize error", Op::Call,
                   {"read", reply(R"("error":{"code":-32602,"message":"Unsupported protocol version"})")}, "",
                   "JSON-RPC error (code -32602): Unsupported protocol version"},
        ClientCase{"initialize tools is a number", Op::List, {"read", reply(R"("result":{"tools":5})")}, "",
                   "unexpected response: invalid initialize response: invalid type: integer, expected struct "
                   "ToolsCapability for field `tools`"},
        ClientCase{"initialize result is a text", Op::List, {"read", reply(R"("result":"ready")")}, "",
                   "unexpected response: invalid initialize response: invalid type: string, expected "
                   "struct ServerCapabilities"},
        ClientCase{"tool list", Op::List,
                   {"init", "read",
                    reply(R"("result":{"tools":[{"name":"a","description":"d","inputSchema":{"z":1,"a":2},"title":"A"}]})")},
                   R"([{"name":"a","description":"d","input_schema":{"a":2,"z":1}}])", ""},
        ClientCase{"empty tool list", Op::List, {"init", "read", reply(R"("result":{"tools":[]})")}, "[]", ""},
        ClientCase{"no tools member", Op::List, {"init", "read", reply(R"("result":{"items":[]})")}, "",
                   "unexpected response: tools/list response missing 'tools' field"},
        ClientCase{"result not an object", Op::List, {"init", "read", reply(R"("result":[])")}, "",
                   "unexpected response: tools/list response missing 'tools' field"},
        ClientCase{"tool without description", Op::List,
                   {"init", "read", reply(R"("result":{"tools":[{"name":"a","inputSchema":{}}]})")},
                   R"([{"name":"a","description":"","input_schema":{}}])", ""},
        ClientCase{"tools not a list", Op::List, {"init", "read", reply(R"("result":{"tools":{}})")}, "",
                   "serialization error: invalid type: map, expected a sequence"},
        ClientCase{"failed tool call", Op::Call,
                   {"init", "read",
                    reply(R"("result":{"content":[{"type":"text","text":"Tool t not found"}],"isError":true})")},
                   R"({"content":[{"type":"text","text":"Tool t not found"}],"is_error":true})", ""},
        ClientCase{"call without content", Op::Call, {"init", "read", reply(R"("result":{"isError":false})")}, "",
                   "unexpected response: invalid tools/call response: missing field `content`"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(Client, WritesTheInitializeLineTheInitializedNotificationAndTheToolCallWithSortedArguments) {
  TempDir dir;
  const auto log = dir / "requests";
  auto manager = std::make_shared<McpManager>(
      "/nonexistent/mcp_servers.json",
      std::vector{scripted({"log:" + log.string(), "init", "read", reply(kResult), "hang"})});
  auto args = *json::parse(R"({"zeta":{"b":1,"a":[true,null]},"alpha":"\u00e9"})");
  auto answer = run_task(call_mcp_tool(manager, "scripted", "echo", args, fast_timings()));
  ASSERT_TRUE(answer) << answer.error();
  // Every byte the server read, in order.
  EXPECT_EQ(corvala::testing::read_file(log),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"corvala-desktop","version":"0.2.0"},"protocolVersion":"2024-11-05"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"alpha\":\"\xC3\xA9\","
            "\"zeta\":{\"a\":[true,null],\"b\":1}},\"name\":\"echo\"}}\n");
}

// The reply and its time limit end in either order, call after call: the one
// that ends first answers, and the other side is never touched once it is gone
// (the address sanitizer's build would tell).
TEST(Client, TheReplyAndItsTimeLimitEndInEitherOrder) {
  auto timings = fast_timings();
  timings.reply_limit = 2ms;
  int answered = 0, timed_out = 0;
  for (int i = 0; i < 200; ++i) {
    // Replies come from about as early as the limit to well after it.
    auto manager = std::make_shared<McpManager>(
        "/nonexistent/mcp_servers.json",
        std::vector{scripted({"init", "read", "sleep:" + std::to_string(i % 4), reply(kResult), "hang"})});
    auto answer = run_task(call_mcp_tool(manager, "scripted", "t", json::Value::object(), timings));
    if (answer) {
      EXPECT_EQ(answer->dump(), kOk);
      ++answered;
    } else {
      EXPECT_EQ(answer.error(), "unexpected response: request timed out after 2ms");
      ++timed_out;
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(timed_out, 0);
}

// A throw while a reply is awaited (here from reading the reply's line, as a
// library might throw on an input it did not expect) ends the call at once
// and reaches the command's caller; it does not wait out the reply's time
// limit. Releasing the client stops the server, as after any failure.
TEST(Client, AThrowWhileAReplyIsAwaitedEndsTheCallAtOnce) {
  TempDir dir;
  auto timings = fast_timings();
  timings.reply_limit = 20s;  // reaching it would be the fault: the answer would be its time-out
  timings.on_line = [](std::string_view line) {
    if (line.find(R"("id":2)") != std::string_view::npos) throw std::runtime_error("the reader failed");
  };
  auto manager = std::make_shared<McpManager>(
      "/nonexistent/mcp_servers.json",
      std::vector{scripted({"pidfile:" + (dir / "pid").string(), "init", "read", reply(kResult), "hang"})});
  auto ended = [&]() -> Task<std::string> {
    try {
      auto answer = co_await call_mcp_tool(manager, "scripted", "t", json::Value::object(), timings);
      co_return answer ? answer->dump() : answer.error();
    } catch (const std::exception& e) {
      co_return fmt::format("threw: {}", e.what());
    }
  };
  EXPECT_EQ(run_task(ended()), "threw: the reader failed");
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));
}

TEST(Client, AServerThatNeverReadsCannotHoldTheWriteOfALargeRequest) {
  TempDir dir;
  auto timings = fast_timings();
  timings.write_limit = 300ms;
  auto manager = std::make_shared<McpManager>(
      "/nonexistent/mcp_servers.json", std::vector{scripted({"pidfile:" + (dir / "pid").string(), "init", "hang"})});
  json::Value args = {{"blob", std::string(4 << 20, 'x')}};  // far beyond a pipe's buffer
  auto answer = run_task(call_mcp_tool(manager, "scripted", "t", args, timings));
  EXPECT_EQ(answer.error(), "transport error: I/O error: writing the request to the server timed out after 300ms");
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));
}

TEST(Client, AServerThatEndsAfterInitializeFailsTheNextRequest) {
  auto manager = std::make_shared<McpManager>("/nonexistent/mcp_servers.json",
                                              std::vector{scripted({"init", "exit:0"})});
  auto answer = run_task(call_mcp_tool(manager, "scripted", "t", nullptr, fast_timings()));
  ASSERT_FALSE(answer);
  // Which of the two depends on whether the write still found the pipe open.
  EXPECT_TRUE(answer.error() == "unexpected response: connection closed before response" ||
              answer.error() == "transport error: I/O error: Broken pipe (os error 32)")
      << answer.error();
}

}  // namespace
}  // namespace corvala::mcp
