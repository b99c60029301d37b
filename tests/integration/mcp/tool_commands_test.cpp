// The two tool commands: answers, processes and descriptors, concurrency.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "mcp/stdio_transport.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

namespace corvala::mcp {
namespace {

using namespace std::chrono_literals;
using corvala::testing::run_task;
using testing::fast_timings;
using testing::scripted;
using testing::TempDir;
namespace fs = std::filesystem;

std::shared_ptr<McpManager> manager_with(std::vector<McpServerConfig> servers) {
  return std::make_shared<McpManager>("/nonexistent/mcp_servers.json", std::move(servers));
}

// Starts a command on a strand of its own, as the dispatcher does, without waiting for it.
std::future<CommandResult> start(Task<CommandResult> command) {
  return boost::asio::co_spawn(boost::asio::make_strand(runtime::io()), std::move(command), boost::asio::use_future);
}

std::future<CommandResult> start_call(std::shared_ptr<McpManager> manager, json::Value args) {
  return start(call_mcp_tool(manager, "scripted", "echo", args, fast_timings()));
}

TEST(ToolCommands, ListAndCallAnswerAndStopTheServer) {
  TempDir dir;
  auto manager = manager_with({scripted({"pidfile:" + (dir / "pid").string(), "serve"})});
  auto tools = run_task(list_mcp_tools(manager, "scripted", fast_timings()));
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(tools->dump(),
            R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{},"type":"object"}}])");
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));

  fs::remove(dir / "pid");
  auto called = run_task(call_mcp_tool(manager, "scripted", "echo", nullptr, fast_timings()));
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(called->dump(),
            R"({"content":[{"type":"text","text":"{\"arguments\":null,\"name\":\"echo\"}"}],"is_error":false})");
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));
}

// A server that keeps to the protocol's lifecycle refuses every request made
// before the client's "notifications/initialized".
TEST(ToolCommands, AStrictServerListsAndCallsOnceTheHandshakeIsDone) {
  auto manager = manager_with({scripted({"strict"})});
  auto tools = run_task(list_mcp_tools(manager, "scripted", fast_timings()));
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(tools->dump(),
            R"([{"name":"echo","description":"Echoes its arguments","input_schema":{"properties":{},"type":"object"}}])");
  auto called = run_task(call_mcp_tool(manager, "scripted", "echo", {{"text", "hi"}}, fast_timings()));
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(called->dump(),
            R"({"content":[{"type":"text","text":"{\"arguments\":{\"text\":\"hi\"},\"name\":\"echo\"}"}],"is_error":false})");
}

// The fake itself, spoken to line by line: what a strict server does with a
// client that skips the notification.
TEST(ToolCommands, TheStrictServerRefusesRequestsUntilTheInitializedNotification) {
  StdioTransport server(MCP_SCRIPTED_SERVER, {"strict"}, {}, fast_timings());
  ASSERT_TRUE(run_task(server.start_process()));
  auto ask = [&](std::uint64_t id, std::string method) {
    EXPECT_TRUE(run_task(server.write_message(JsonRpcRequest{"2.0", id, std::move(method), std::nullopt})));
    auto reply = run_task(server.read_message());
    return reply && *reply ? (**reply).dump() : std::string("(nothing)");
  };
  auto tell = [&](std::string method) {
    EXPECT_TRUE(run_task(server.write_message(JsonRpcNotification{"2.0", std::move(method)})));
  };
  const std::string refused = R"({"error":{"code":-32602,"message":"Invalid request parameters"},"id":2,"jsonrpc":"2.0"})";
  EXPECT_TRUE(ask(1, "initialize").starts_with(R"({"id":1,"jsonrpc":"2.0","result":{)"));
  EXPECT_EQ(ask(2, "tools/list"), refused);
  tell("notifications/progress");
  EXPECT_EQ(ask(3, "ping"), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(ask(2, "tools/list"), refused);
  tell("notifications/initialized");
  EXPECT_TRUE(ask(4, "tools/list").starts_with(R"({"id":4,"jsonrpc":"2.0","result":{"tools":[{)"));
  run_task(server.stop_process());
}

TEST(ToolCommands, NoDescriptorOrProcessIsLeftAfterManyCalls) {
  auto manager = manager_with({scripted({"serve"})});
  auto failing = manager_with({scripted({"init", "read", "reply:not json", "hang"})});
  auto timings = fast_timings();
  timings.start_pause = 1ms;
  // Warm up once so that lazily opened descriptors of the runtime are counted.
  ASSERT_TRUE(run_task(call_mcp_tool(manager, "scripted", "echo", nullptr, timings)));
  const std::size_t before = testing::open_descriptor_count();

  constexpr int kRounds = 50, kAtOnce = 10;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::future<CommandResult>> calls;
    for (int i = 0; i < kAtOnce; ++i) {
      auto& m = (i % 2 == 0) ? manager : failing;
      calls.push_back(start(call_mcp_tool(m, "scripted", "echo", nullptr, timings)));
    }
    for (int i = 0; i < kAtOnce; ++i) {
      auto answer = calls[i].get();
      ASSERT_EQ(answer.has_value(), i % 2 == 0) << (answer ? answer->dump() : answer.error());
    }
  }
  // Killed servers are reaped in the background: their pidfds close soon after.
  std::size_t after = 0;
  for (int i = 0; i < 1000 && (after = testing::open_descriptor_count()) > before; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(after, before);
}

TEST(ToolCommands, TwoCallsForOneServerRunSideBySide) {
  TempDir dir;
  const std::string meet = "meet:" + dir.path().string() + ":2";
  auto manager = manager_with(
      {scripted({"init", "read", meet, R"(reply:{"jsonrpc":"2.0","id":$ID,"result":{"content":[{"type":"text","text":"$MET"}]}})",
                 "hang"})});
  auto first = start_call(manager, nullptr);
  auto second = start_call(manager, nullptr);
  for (auto* call : {&first, &second}) {
    auto answer = call->get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["content"][0]["text"], "together");
  }
}

TEST(ToolCommands, ARemovalDuringACallDoesNotAffectIt) {
  TempDir dir;
  TempDir marks;
  auto manager = std::make_shared<McpManager>(
      dir / "mcp_servers.json",
      std::vector{scripted({"init", "read", "meet:" + marks.path().string() + ":2",
                            R"(reply:{"jsonrpc":"2.0","id":$ID,"result":{"content":[{"type":"text","text":"$MET"}]}})",
                            "hang"})});
  auto call = start_call(manager, nullptr);
  // The server has the call once its mark is there.
  for (int i = 0; i < 2000 && fs::is_empty(marks.path()); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(fs::is_empty(marks.path()));
  auto removed = run_task(remove_mcp_server(manager, "scripted"));
  ASSERT_TRUE(removed) << removed.error();
  std::ofstream(marks / "test") << "";
  auto answer = call.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["content"][0]["text"], "together");
  EXPECT_EQ(run_task(call_mcp_tool(manager, "scripted", "echo", nullptr, fast_timings())).error(),
            "server not found: scripted");
}

// What a server starts is ended with it: a child holding the server's output
// (a wrapper's real server), a daemon that left the server's session but kept
// its output, and the child of a server that joined our own group, on the
// answered path and on the failure paths.
struct LeftoverCase {
  const char* what;
  std::vector<std::string> steps;  // "$DIR" is the test's folder; "$DIR/left" names the process to watch
  bool answers;
};

TEST(ToolCommands, NothingTheServerStartedOutlivesTheCall) {
  const LeftoverCase cases[] = {
      {"holder, answered", {"pidfile:$DIR/leader", "holder:$DIR/left", "serve"}, true},
      {"holder, bad reply", {"pidfile:$DIR/leader", "holder:$DIR/left", "init", "read", "reply:not json", "hang"}, false},
      {"holder, server ends at once", {"pidfile:$DIR/leader", "holder:$DIR/left", "exit:3"}, false},
      // The daemons go on after the end of their input.
      {"daemon, server ends at once", {"pidfile:$DIR/leader", "daemon:0:$DIR/left", "hang"}, false},
      {"daemon, answered", {"pidfile:$DIR/leader", "daemon:10000:$DIR/left", "serve", "hang"}, true},
      {"daemon, bad reply",
       {"pidfile:$DIR/leader", "daemon:10000:$DIR/left", "init", "read", "reply:not json", "hang"}, false},
      // A server that moves into our own process group: its child, holding
      // none of its streams, is no member of the server's group.
      {"group joiner, answered", {"pidfile:$DIR/leader", "joingroup", "loner:$DIR/left", "serve"}, true},
      {"group joiner, bad reply",
       {"pidfile:$DIR/leader", "joingroup", "loner:$DIR/left", "init", "read", "reply:not json", "hang"}, false},
  };
  auto timings = fast_timings();
  timings.start_pause = 200ms;  // the daemon is settled and the server that ends at once has ended
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> steps;
    for (std::string step : c.steps) {
      if (auto at = step.find("$DIR"); at != std::string::npos) step.replace(at, 4, dir.path().string());
      steps.push_back(step);
    }
    auto answer = run_task(list_mcp_tools(manager_with({scripted(steps)}), "scripted", timings));
    EXPECT_EQ(answer.has_value(), c.answers) << c.what << ": " << (answer ? answer->dump() : answer.error());
    const pid_t leader = testing::read_pid(dir / "leader");
    const pid_t left = testing::read_pid(dir / "left");
    ASSERT_GT(left, 0) << c.what;
    EXPECT_TRUE(testing::process_gone(leader)) << c.what;
    EXPECT_TRUE(testing::process_gone(left)) << c.what;
    ::kill(left, SIGKILL);  // so that a failed case leaves nothing either
  }
}

TEST(ToolCommands, TheServerGetsNoDescriptorButItsThreeStandardOnes) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  auto manager = manager_with({scripted({"init", "read", "fds", "hang"})});
  auto answer = run_task(call_mcp_tool(manager, "scripted", "t", nullptr, fast_timings()));
  ::close(inheritable);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["content"][0]["text"], "0,1,2");
}

TEST(ToolCommands, TheServersEnvironmentIsTheSystemsWithTheEntriesOnTop) {
  ::setenv("CORVALA_MCP_INHERITED", "inherited", 1);
  auto manager = manager_with({scripted({"init", "read", "env:CORVALA_MCP_INHERITED", "hang"}),
                               scripted({"init", "read", "env:CORVALA_MCP_INHERITED", "hang"},
                                        {{"CORVALA_MCP_INHERITED", "replaced"}})});
  manager->servers[1].id = "replacing";
  auto inherited = run_task(call_mcp_tool(manager, "scripted", "t", nullptr, fast_timings()));
  auto replaced = run_task(call_mcp_tool(manager, "replacing", "t", nullptr, fast_timings()));
  ASSERT_TRUE(inherited && replaced);
  EXPECT_EQ((*inherited)["content"][0]["text"], "inherited");
  EXPECT_EQ((*replaced)["content"][0]["text"], "replaced");
}

}  // namespace
}  // namespace corvala::mcp
