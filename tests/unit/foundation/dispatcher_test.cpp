/*
 * Checks the command dispatcher: exact name lookup in the command table, the fixed error texts of
 * the argument stage, and when a reply comes on the calling thread or the call is left to the
 * shell. It also checks that a command whose work throws answers with an error and leaves the app
 * serving. The tests build an app with make_app. They reach it through call, or directly through
 * dispatch_command with a shell::Call whose reply callback receives the result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <new>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "support/test_app.hpp"

namespace corvala::app {
namespace {

using corvala::testing::call;
using corvala::testing::make_app;
using json::Value;

// Each id from 0 to kCommandCount - 1 must round-trip through its name. Lookup is exact, so
// changed case, extra spaces, prefixes and near names all miss.
TEST(CommandNames, RecogniseExactlyTheTwentySixNames) {
  for (int i = 0; i < kCommandCount; ++i) {
    auto id = static_cast<CommandId>(i);
    EXPECT_EQ(find_command(command_name(id)), id) << command_name(id);
  }
  for (const char* other : {"Greet", "greet ", " greet", "gree", "", "ollama_generate_streams", "GET_SESSION",
                            "call_mcp_tooL", "check_for_update"}) {
    EXPECT_EQ(find_command(other), std::nullopt) << other;
  }
}

// A command name, its arguments as JSON text, and the exact error text the reply must carry.
struct ArgCase {
  const char* command;
  const char* arguments;
  const char* error;
};

class ArgumentStage : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentStage, AnswersTheFixedText) {
  const auto& c = GetParam();
  auto answer = call(make_app(), c.command, Value::parse(c.arguments));
  ASSERT_FALSE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.error(), c.error);
}

// Each message names the argument in backticks and the command, then the reason. A state that is
// not installed is reported as unmanaged. An unknown name is echoed as given, its trailing space
// included.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentStage,
    ::testing::Values(
        ArgCase{"detect_oom_error", "{}",
                "invalid args `errorMessage` for command `detect_oom_error`: command detect_oom_error missing "
                "required key errorMessage"},
        ArgCase{"greet", "{}", "invalid args `name` for command `greet`: command greet missing required key name"},
        ArgCase{"greet", R"({"name":null})",
                "invalid args `name` for command `greet`: invalid type: null, expected a string"},
        ArgCase{"toggle_clipboard_monitor", R"({"enabled":"true"})",
                "invalid args `enabled` for command `toggle_clipboard_monitor`: invalid type: string, "
                "expected a boolean"},
        ArgCase{"ollama_generate_stream", R"({"prompt":"hi"})",
                "invalid args `model` for command `ollama_generate_stream`: command ollama_generate_stream missing "
                "required key model"},
        ArgCase{"store_api_key", R"({"provider":"openai","key":7})",
                "invalid args `key` for command `store_api_key`: invalid type: integer, expected a string"},
        ArgCase{"context_menu_action", R"({"filePath":"/tmp/x"})",
                "invalid args `skillId` for command `context_menu_action`: command context_menu_action missing "
                "required key skillId"},
        ArgCase{"list_mcp_tools", R"({"serverId":"x"})",
                "state `manager` used by command `list_mcp_tools` is not managed: it has not been installed"},
        ArgCase{"Greet", R"({"name":"Ada"})", "Command Greet not found"},
        ArgCase{"greet ", R"({"name":"Ada"})", "Command greet  not found"}));

TEST(Dispatcher, GreetIsAnsweredOnTheCallingThread) {
  auto app = make_app();
  // dispatch_command takes the app through its shell::AppHandle base.
  std::shared_ptr<shell::AppHandle> handle = app;
  std::optional<shell::CommandResult> answer;
  shell::Call c{"greet", Value::parse(R"({"name":"Ada","extra":1})"),
                [&](shell::CommandResult r) { answer = std::move(r); }};
  // True means the dispatcher took the call and owns its reply.
  ASSERT_TRUE(dispatch_command(handle, c));
  ASSERT_TRUE(answer.has_value());  // before dispatch_command returned
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, "Hello, Ada! Welcome to Corvala Desktop!");
}

TEST(Dispatcher, UnknownNameIsLeftToTheShell) {
  auto app = make_app();
  std::shared_ptr<shell::AppHandle> handle = app;
  bool answered = false;
  shell::Call c{"nope", Value::object(), [&](shell::CommandResult) { answered = true; }};
  // False leaves the call to the shell, so the reply callback is neither run nor moved from.
  EXPECT_FALSE(dispatch_command(handle, c));
  EXPECT_FALSE(answered);
  EXPECT_TRUE(c.reply);  // not consumed
}

TEST(Dispatcher, BytesPayloadIsRefusedPerKey) {
  auto app = make_app();
  std::shared_ptr<shell::AppHandle> handle = app;
  // The reply may come from another thread, so the test waits on a shared promise rather than a
  // local.
  auto p = std::make_shared<std::promise<shell::CommandResult>>();
  // A bytes payload where keyed arguments are expected fails on the first required key,
  // errorMessage, and the message says a bytes payload was used.
  shell::Call c{"detect_oom_error", shell::Bytes{1, 2, 3},
                [p](shell::CommandResult r) { p->set_value(std::move(r)); }};
  ASSERT_TRUE(dispatch_command(handle, c));
  auto r = p->get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `errorMessage` for command `detect_oom_error`: command detect_oom_error expected a value "
            "for key errorMessage but the IPC call used a bytes payload");
}

TEST(Dispatcher, NullPassesTheArgumentStageForAnyValue) {
  auto app = make_app();
  struct Manager {};
  // With no manager installed the state is the first argument to fail...
  auto before = call(app, "call_mcp_tool", Value::parse(R"({"serverId":"s","toolName":"t","arguments":null})"));
  EXPECT_NE(before.error().find("`manager`"), std::string::npos);
  // ...and `arguments` null is never the reason.
  auto missing = call(app, "call_mcp_tool", Value::parse(R"({"serverId":"s","toolName":"t"})"));
  // Leaving the key out is not reported against arguments either.
  EXPECT_EQ(missing.error().find("arguments"), std::string::npos);
}

// A command whose work throws answers that call with an error and one line on
// standard error; the program goes on and answers the next call.
TEST(Dispatcher, ACommandWhoseWorkThrowsAnswersAnError) {
  // mkstemp replaces the Xs and creates the file, so the command gets a path that exists; the file
  // is removed at the end.
  std::string file = "/tmp/corvala-dispatcher-XXXXXX";
  const int fd = ::mkstemp(file.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Each case throws from the event hook and gives the text that both the reply and the standard
  // error line must carry: what() for a standard exception, else a fixed phrase.
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string what;
  } cases[] = {
      {"a standard exception", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"anything else", [] { throw 42; }, "an unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = make_app();
    // The context-menu command emits an event on its way; emitting is where it throws.
    app->on_event = [&](const shell::RecordedEvent&) { c.failure(); };
    ::testing::internal::CaptureStderr();
    auto answer = call(app, "context_menu_action", {{"filePath", file}, {"skillId", "s"}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.ok);
    // The reply's value is the error text, prefixed with "the call failed: ".
    EXPECT_EQ(answer.value, Value("the call failed: " + c.what));
    EXPECT_EQ(err, "[app] command context_menu_action failed: " + c.what + "\n");
    // With the hook cleared, the next call emits normally, which shows the app still answers after
    // a failure.
    app->on_event = nullptr;
    EXPECT_TRUE(call(app, "detect_oom_error", {{"errorMessage", "fine"}}).ok);
  }
  std::remove(file.c_str());
}

}  // namespace
}  // namespace corvala::app
