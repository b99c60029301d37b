// The stdio transport: start checks, the child process, line framing.
#include <fmt/format.h>
#include <fstream>

#include <gtest/gtest.h>

#include "support/mcp/case_name.hpp"

#include "helpers.hpp"
#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "mcp/stdio_transport.hpp"
#include "support/mcp/data_dir_app.hpp"
#include "support/eventually.hpp"
#include "support/run_task.hpp"
#include "support/test_app.hpp"

namespace corvala::mcp {
namespace {

using namespace std::chrono_literals;
using corvala::testing::call;
using corvala::testing::DataDirApp;
using corvala::testing::run_task;
using testing::fast_timings;
using testing::scripted;
using testing::TempDir;

// Repeats unit n times, so the byte length is n times the unit's length. For example, 600 copies
// of the two-byte "\xC3\xA9" make 1200 bytes but only 600 characters.
std::string long_text(std::size_t n, std::string_view unit) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Through the real dispatcher, as the page calls it: every check fails before
// anything is started, so the product's waits do not matter.
TEST(StartChecks, RefuseInOrderWithTheTextsThePageSees) {
  auto app = std::make_shared<DataDirApp>();
  run_task(init_mcp_manager(app));
  TempDir dir;
  // Mode 0644 gives the file no execute bit, so spawning it fails with Permission denied (os error
  // 13).
  const std::string not_executable = (dir / "notes.txt").string();
  std::ofstream(not_executable) << "text";
  std::filesystem::permissions(not_executable, std::filesystem::perms(0644));
  struct Case {
    json::Value config;
    std::string error;
  };
  // update() overwrites the base keys, so {"command","node"} replaces the absolute
  // MCP_SCRIPTED_SERVER path.
  auto server = [](json::Value extra) {
    json::Value c = {{"id", "s"}, {"name", "S"}, {"command", MCP_SCRIPTED_SERVER}};
    c.update(extra);
    return c;
  };
  const std::string prefix = "transport error: failed to spawn process: ";
  // Only the first failing check is reported, and the cases show the order. The command path is
  // checked before env, because the first case's PATH entry goes unreported. Env is checked before
  // args, because the long argument in the third case loses to PATH. An entry name is the text
  // before '=': "PATH=/evil" counts as PATH, while "TOKEN=secret" is an invalid name. Strings
  // containing nul bytes pass every check and fail only at spawn. The disabled check comes before
  // the relative-command check.
  const Case cases[] = {
      {server({{"command", "node"}, {"env", {{"PATH", "/x"}}}}), prefix + "command must be an absolute path"},
      {server({{"command", ""}}), prefix + "command must be an absolute path"},
      {server({{"env", {{"HOME", "/h"}, {"PATH", "/p"}}}, {"args", {long_text(1025, "a")}}}),
       prefix + "cannot override protected env var: PATH"},
      {server({{"env", {{"TMPDIR", "/t"}, {"LD_PRELOAD", "x"}}}}), prefix + "cannot override protected env var: LD_PRELOAD"},
      {server({{"env", {{"DYLD_LIBRARY_PATH", "x"}}}}), prefix + "cannot override protected env var: DYLD_LIBRARY_PATH"},
      // After the first seven, the other loader names, in their own order.
      {server({{"env", {{"TMPDIR", "/t"}, {"LD_AUDIT", "x"}}}}), prefix + "cannot override protected env var: TMPDIR"},
      {server({{"env", {{"LD_AUDIT", "x"}, {"DYLD_FRAMEWORK_PATH", "x"}}}}),
       prefix + "cannot override protected env var: LD_AUDIT"},
      {server({{"env", {{"DYLD_FALLBACK_LIBRARY_PATH", "x"}}}}),
       prefix + "cannot override protected env var: DYLD_FALLBACK_LIBRARY_PATH"},
      {server({{"env", {{"PATH=/evil", "x"}, {"HOME", "/h"}}}}), prefix + "cannot override protected env var: PATH"},
      {server({{"env", {{"TOKEN=secret", "x"}}}}), prefix + "invalid environment variable name: TOKEN"},
      {server({{"env", {{"=x", "y"}}}}), prefix + "invalid environment variable name: "},
      {server({{"env", {{"", "x"}}}}), prefix + "invalid environment variable name: "},
      {server({{"args", {"init", long_text(1025, "a")}}}), prefix + "argument too long (max 1024 chars)"},
      {server({{"args", {long_text(600, "\xC3\xA9")}}}), prefix + "argument too long (max 1024 chars)"},
      {server({{"command", "/nonexistent/server"}}),
       prefix + "failed to spawn /nonexistent/server: No such file or directory (os error 2)"},
      {server({{"command", not_executable}}),
       prefix + "failed to spawn " + not_executable + ": Permission denied (os error 13)"},
      {server({{"args", {std::string("a\0b", 3)}}}),
       prefix + "failed to spawn " MCP_SCRIPTED_SERVER ": nul byte found in provided data"},
      {server({{"env", {{"K", std::string("a\0b", 3)}}}}),
       prefix + "failed to spawn " MCP_SCRIPTED_SERVER ": nul byte found in provided data"},
      {server({{"command", "relative"}, {"enabled", false}}), "server 's' is disabled"},
  };
  // Each case registers "s", calls it and removes it, so every case starts with its own config as
  // the only server "s".
  for (const auto& c : cases) {
    ASSERT_TRUE(call(app, "register_mcp_server", {{"config", c.config}}).ok);
    auto answer = call(app, "call_mcp_tool", {{"serverId", "s"}, {"toolName", "t"}, {"arguments", nullptr}});
    EXPECT_EQ(answer.error(), c.error) << c.config.dump().substr(0, 200);
    ASSERT_TRUE(call(app, "remove_mcp_server", {{"serverId", "s"}}).ok);
  }
  // An unknown id gives the same text on list_mcp_tools as on call_mcp_tool.
  EXPECT_EQ(call(app, "list_mcp_tools", {{"serverId", "zz"}}).error(), "server not found: zz");
}

TEST(StartChecks, AcceptTheLimitsAndNamesThatOnlyResembleProtectedOnes) {
  auto app = std::make_shared<DataDirApp>();
  run_task(init_mcp_manager(app));
  // Both long arguments sit exactly at the bound: 1024 ASCII bytes, and 512 two-byte characters
  // that also make 1024 bytes. Since 600 such characters were refused above, the limit counts
  // bytes. The lowercase "home" and "PATHX" are not protected; env:home prints "lower".
  json::Value config = {{"id", "s"},
                        {"name", "S"},
                        {"command", MCP_SCRIPTED_SERVER},
                        {"args", {"init", "read", "env:home", "hang", long_text(1024, "a"), long_text(512, "\xC3\xA9")}},
                        {"env", {{"home", "lower"}, {"PATHX", "longer"}}}};
  ASSERT_TRUE(call(app, "register_mcp_server", {{"config", config}}).ok);
  auto answer = call(app, "call_mcp_tool", {{"serverId", "s"}, {"toolName", "t"}, {"arguments", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.dump(), R"({"content":[{"type":"text","text":"lower"}],"is_error":false})");
}

// The dynamic loader reads an entry "LD_PRELOAD=lib:=value" as LD_PRELOAD.
TEST(StartChecks, ALoaderVariableSpelledWithItsValueNeverReachesTheServer) {
  TempDir dir;
  const std::string mark = (dir / "mark").string();
  // Starts the server with a mark path in its env and, if it started, waits up to 10s for the
  // preload library to create the mark. It then stops the server. Returns "" on success or the
  // start error's display text, which lacks the "transport error: " prefix seen through the
  // dispatcher.
  auto start = [&](std::map<std::string, std::string> env) {
    env["CORVALA_PRELOAD_MARK"] = mark;
    StdioTransport transport(MCP_SCRIPTED_SERVER, {"hang"}, std::move(env), fast_timings());
    auto started = run_task(transport.start_process());
    // Until the loader has surely been through the server's libraries.
    if (started) corvala::testing::eventually([&] { return std::filesystem::exists(mark); }, 10s);
    run_task(transport.stop_process());
    return started ? std::string() : started.error().display();
  };
  // The library does run when the loader is given it (here through the
  // inherited environment, which is passed on as it is).
  for (const char* loader_name : {"LD_PRELOAD", "LD_AUDIT"}) {
    ::setenv(loader_name, MCP_PRELOAD_MARK, 1);
    EXPECT_EQ(start({}), "");
    ::unsetenv(loader_name);
    // The mark is removed after each name so the next run starts without one.
    ASSERT_TRUE(std::filesystem::exists(mark)) << loader_name;
    std::filesystem::remove(mark);
  }

  // Each name is cut at its first '=' to give the expected protected name; "LD_AUDIT" has no '=',
  // so substr up to npos keeps it whole. For "LD_LIBRARY_PATH=/tmp:" the name reported is
  // LD_LIBRARY_PATH.
  for (const std::string name : {"LD_PRELOAD=" MCP_PRELOAD_MARK ":", "LD_PRELOAD=", "LD_LIBRARY_PATH=/tmp:",
                                 "LD_AUDIT=" MCP_PRELOAD_MARK ":", "LD_AUDIT"}) {
    const std::string protected_name = name.substr(0, name.find('='));
    EXPECT_EQ(start({{name, "x"}}), "failed to spawn process: cannot override protected env var: " + protected_name);
    // No mark proves the refusal happened before any process could load the library.
    EXPECT_FALSE(std::filesystem::exists(mark)) << name;
  }
}

// The list path does not exist, so the manager holds just this one config. The call uses tool "t"
// with an empty object as its arguments.
CommandResult call_scripted(McpServerConfig config, McpTimings timings = fast_timings()) {
  auto manager = std::make_shared<McpManager>("/nonexistent/mcp_servers.json", std::vector{config});
  return run_task(call_mcp_tool(manager, config.id, "t", json::Value::object(), timings));
}

TEST(Liveness, AServerThatEndsWithinTheStartPauseIsReportedWithItsStatus) {
  auto timings = fast_timings();
  // With a 2s pause, the exit or signal lands inside the pause, so the start itself fails and
  // reports the status.
  timings.start_pause = 2s;  // far beyond the time the program needs to end
  const std::string prefix = std::string("transport error: process exited unexpectedly: process ") + MCP_SCRIPTED_SERVER;
  EXPECT_EQ(call_scripted(scripted({"exit:3"}), timings).error(), prefix + " exited with status exit status: 3");
  EXPECT_EQ(call_scripted(scripted({"signal:15"}), timings).error(),
            prefix + " exited with status signal: 15 (SIGTERM)");
}

TEST(Liveness, AServerThatNeverWritesStartsAndTimesOutOnItsFirstReply) {
  TempDir dir;
  auto timings = fast_timings();
  // The 300ms limit shows up verbatim in the error text. The pidfile then confirms that the
  // timed-out server was ended.
  timings.reply_limit = 300ms;
  auto answer = call_scripted(scripted({"pidfile:" + (dir / "pid").string(), "hang"}), timings);
  EXPECT_EQ(answer.error(), "unexpected response: request timed out after 300ms");
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));
}

// What a server prints in reply to the tool call, and what the page gets.
struct LineCase {
  std::vector<std::string> steps;  // after "init", "read"
  std::string answer;              // the answer's JSON, or
  std::string error;               // its error text
};
// Names each case by its first step.
void PrintTo(const LineCase& c, std::ostream* os) { corvala::testing::print_case_name(c.steps.at(0), os); }

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, AreFramedAndReportedAndNoServerIsLeft) {
  TempDir dir;
  // The case's steps run after pidfile, init and read. A final hang keeps the server alive, so
  // only what it prints decides the outcome, and the process_gone check shows the process was
  // stopped.
  std::vector<std::string> steps = {"pidfile:" + (dir / "pid").string(), "init", "read"};
  steps.insert(steps.end(), GetParam().steps.begin(), GetParam().steps.end());
  steps.push_back("hang");
  // Every case ends by what the server prints, never by the reply's time
  // limit: a limit far off, so that a 20 MiB line through a pipe on a busy
  // machine is still read to the bound it is about.
  auto timings = fast_timings();
  // A 20 MiB line through a pipe on a busy machine must be read up to the bound before the limit
  // could matter.
  timings.reply_limit = 4min;  // under the test runner's own 5 min per case
  auto answer = call_scripted(scripted(steps), timings);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), GetParam().answer);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), GetParam().error);
  }
  EXPECT_TRUE(testing::process_gone(testing::read_pid(dir / "pid")));
}

// A reply with id 2; the cases that succeed show this matches the tool call's request id.
const std::string kText = R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"ok"}]}})";
// The page's form of kText's result, with is_error added as false.
const std::string kOk = R"({"content":[{"type":"text","text":"ok"}],"is_error":false})";

// Two lowercase hex digits per byte, so "\n" becomes "0a". This lets raw steps carry bytes such as
// "\r", spaces or "\xff".
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// kText is 75 characters long, so in "kText kText" the second object starts at column 77, which is
// where trailing characters are reported. A 30-character prefix ends inside a string, giving EOF
// at column 30. big:20971520 is 20 MiB, over the 16 MiB bound.
INSTANTIATE_TEST_SUITE_P(
    Framing, Lines,
    ::testing::Values(
        LineCase{{"reply:" + kText}, kOk, ""},
        LineCase{{"raw:" + hex("  " + kText + " \r\n")}, kOk, ""},
        // Blank lines, or white space alone, are passed over; the end of the stream is not.
        LineCase{{"raw:0a", "raw:0a", "reply:" + kText}, kOk, ""},
        LineCase{{"raw:20090d0a", "reply:" + kText}, kOk, ""},
        LineCase{{"raw:0a", "close"}, "", "unexpected response: connection closed before response"},
        LineCase{{"raw:" + hex("\n\r\n  "), "close"}, "", "unexpected response: connection closed before response"},
        LineCase{{"close"}, "", "unexpected response: connection closed before response"},
        LineCase{{"reply:Server ready on stdio"}, "", "transport error: serialization error: expected value at line 1 column 1"},
        LineCase{{"reply:" + kText + " " + kText}, "",
                 "transport error: serialization error: trailing characters at line 1 column 77"},
        LineCase{{"raw:" + hex("{\"id\":2,\"result\":\"\xff\"}\n")}, "",
                 "transport error: I/O error: stream did not contain valid UTF-8"},
        LineCase{{"big:20971520"}, "", "transport error: I/O error: line from server longer than 16 MiB"},
        LineCase{{"reply:" + kText.substr(0, 30)}, "",
                 "transport error: serialization error: EOF while parsing a string at line 1 column 30"}));

TEST(Lines, ALineOfExactlyTheBoundIsRead) {
  // The reply is a string result: read whole, then refused as a call result.
  auto timings = fast_timings();
  // The line is exactly 16 MiB; it is read whole and only then refused, as a string is not a call
  // result.
  timings.reply_limit = 60s;  // 16 MiB through a pipe is slow under the thread sanitizer
  auto answer = call_scripted(scripted({"init", "read", "big:16777216", "hang"}), timings);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(
      "unexpected response: invalid tools/call response: invalid type: string, expected struct CallToolResult"))
      << answer.error().substr(0, 200);
}

TEST(Stop, KillsReapsAndLeavesTheReaderForWhatIsLeft) {
  TempDir dir;
  StdioTransport transport(MCP_SCRIPTED_SERVER, {"pidfile:" + (dir / "pid").string(), "reply:[1]", "hang"}, {},
                           fast_timings());
  // The server has already printed "[1]" before it is stopped.
  ASSERT_TRUE(run_task(transport.start_process()));
  ASSERT_TRUE(transport.is_running());
  const pid_t pid = testing::read_pid(dir / "pid");
  run_task(transport.stop_process());
  EXPECT_FALSE(transport.is_running());
  EXPECT_TRUE(testing::process_gone(pid));
  // Stopping leaves the reader in place, so output the server printed before the kill can still be
  // read; after it comes end of stream.
  auto left = run_task(transport.read_message());
  ASSERT_TRUE(left && *left);
  EXPECT_EQ((*left)->dump(), "[1]");
  auto end = run_task(transport.read_message());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // Writing after a stop fails as if the child had never started, and a second stop is a no-op.
  auto write = run_task(transport.write_message({"2.0", 3, "ping", std::nullopt}));
  EXPECT_EQ(write.error().display(), "process exited unexpectedly: child process not started");
  run_task(transport.stop_process());  // twice is harmless
}

TEST(Stop, AServerThatAlreadyEndedIsReapedAtOnce) {
  StdioTransport transport(MCP_SCRIPTED_SERVER, {"read", "exit:0"}, {}, fast_timings());
  ASSERT_TRUE(run_task(transport.start_process()));
  ASSERT_TRUE(run_task(transport.write_message({"2.0", 1, "ping", std::nullopt})));
  // The server exits after reading one line, so the read sees end of stream. stop_process then
  // reaps it and pid() becomes empty.
  auto end = run_task(transport.read_message());  // end of stream: it has exited
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  run_task(transport.stop_process());
  EXPECT_FALSE(transport.pid());
}

TEST(Transport, ReadingBeforeAStartHasNoReader) {
  // Before start_process, read and write fail with different texts: the read reports no stdout
  // reader and the write reports no child.
  StdioTransport transport("/bin/true", {}, {}, fast_timings());
  EXPECT_EQ(run_task(transport.read_message()).error().display(),
            "I/O error: stdout reader not available \u2014 process may be stopped");
  EXPECT_EQ(run_task(transport.write_message({"2.0", 1, "ping", std::nullopt})).error().display(),
            "process exited unexpectedly: child process not started");
}

TEST(Transport, StandardErrorIsDiscardedWithoutStallingTheServer) {
  // The server writes 4194304 bytes (4 MiB) to stderr before the handshake; the correct answer
  // shows that output did not keep the server from replying.
  auto answer = call_scripted(scripted({"stderr:4194304", "init", "read", "reply:" + kText, "hang"}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), kOk);
}

}  // namespace
}  // namespace corvala::mcp
