// Quitting the real executable under a private X display, by a signal (a
// logout, `kill`, Control+C) or by closing its main window, while a tool call
// or a screenshot selection runs: nothing of ours is left running, and a quit
// by signal ends the program by that signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/e2e/app_process.hpp"
#include "support/eventually.hpp"
#include "support/path_prefix.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ headers.
#include "support/e2e/x11.hpp"

namespace corvala::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every process the application starts inherits its environment: a variable
// set for one case marks whatever that case's application started, however
// far down, wherever it went.
constexpr const char* kMark = "CORVALA_QUIT_TEST_MARK";

// The variable set for the test's lifetime (the application inherits it).
struct ScopedVariable {
  ScopedVariable(const char* name, const std::string& value) : name(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(name); }
  const char* name;
};

// The processes whose environment holds kMark=value, but this one; each with
// its command line.
std::vector<std::string> marked_processes(const std::string& value) {
  const std::string entry = std::string(kMark) + "=" + value;
  std::vector<std::string> found;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::atoi(name.c_str()) == ::getpid()) continue;
    std::ifstream environment(process.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable != entry) continue;
      std::ifstream command_line(process.path() / "cmdline", std::ios::binary);
      std::string command(std::istreambuf_iterator<char>(command_line), {});
      for (char& c : command)
        if (c == '\0') c = ' ';
      found.push_back(name + ": " + command);
      break;
    }
  }
  return found;
}

// A folder of the test's, first in PATH while it lives (the application finds
// the stand-in screenshot helper there), removed afterwards.
fs::path make_case_folder() {
  char pattern[] = "/tmp/corvala-quit-e2e.XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool file_there(const fs::path& file) {
  return eventually([&] { return fs::exists(file) && fs::file_size(file) > 0; }, 60s);
}

enum class During { ToolCall, Selection };
enum class Quit { Terminate, HangUp, Interrupt, CloseWindow };

struct Case {
  During during;
  Quit quit;
};

std::string describe(const Case& c) {
  const char* during = c.during == During::ToolCall ? "a tool call" : "a screenshot selection";
  const char* quit[] = {"SIGTERM", "SIGHUP", "SIGINT", "the main window closed"};
  return std::string(quit[static_cast<int>(c.quit)]) + " during " + during;
}

int signal_of(Quit quit) {
  switch (quit) {
    case Quit::Terminate: return SIGTERM;
    case Quit::HangUp: return SIGHUP;
    case Quit::Interrupt: return SIGINT;
    case Quit::CloseWindow: break;
  }
  return 0;
}

// What a window manager sends when the user clicks the close button.
void close_main_window() {
  DisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display) << "no X display";
  Display* d = display.get();
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count);
  Window main = 0;
  for (unsigned i = 0; i < count && !main; ++i) {
    if (text_property(d, children[i], "WM_WINDOW_ROLE") == "main") main = children[i];
  }
  if (children) XFree(children);
  ASSERT_NE(main, 0u) << "no main window";
  request_close(d, main);
}

// A server that answers a call and leaves a daemon (a session of its own,
// none of our streams) that would run for ten minutes, and a server that is
// in the middle of a call; `folder` gets the daemon's id and "in-call" once
// the second server has read the call.
void start_tool_calls(AppProcess& app, const fs::path& folder) {
  const json::Value leaves = {{"id", "leaves"},
                              {"name", "Leaves a daemon"},
                              {"command", MCP_SCRIPTED_SERVER},
                              {"args", {"orphan:600000:" + (folder / "daemon").string(), "serve"}}};
  const json::Value busy = {
      {"id", "busy"},
      {"name", "Busy"},
      {"command", MCP_SCRIPTED_SERVER},
      {"args", {"init", "read", "pidfile:" + (folder / "in-call").string(), "hang"}}};
  const auto answer = app.js("main", "const c = window.__CORVALA__;"
                                     "await c.invoke('register_mcp_server', {config: " + leaves.dump() + "});"
                                     "await c.invoke('register_mcp_server', {config: " + busy.dump() + "});"
                                     "const done = await c.invoke('call_mcp_tool', "
                                     "{serverId: 'leaves', toolName: 'echo', arguments: {}});"
                                     "c.invoke('call_mcp_tool', {serverId: 'busy', toolName: 'echo', arguments: {}})"
                                     "  .catch(() => {});"
                                     "return done;");
  ASSERT_FALSE(answer.is_null()) << "the first call was not answered";
  ASSERT_TRUE(file_there(folder / "daemon")) << "no daemon was left";
  ASSERT_TRUE(file_there(folder / "in-call")) << "the second call did not reach its server";
}

// A stand-in screenshot helper that, like a selection, runs until it is
// ended, with a child of its own (as the real one has the selection tool).
void start_selection(AppProcess& app, const fs::path& folder) {
  {
    std::ofstream tool(folder / "screencapture");
    tool << "#!/bin/sh\n"
         << "sleep 600 &\n"
         << "echo $! >'" << (folder / "selecting").string() << "'\n"
         << "wait\n";
  }
  fs::permissions(folder / "screencapture", fs::perms::owner_all);
  app.js("main", "await window.__CORVALA__.invoke('trigger_screenshot', {}); return null;");
  ASSERT_TRUE(file_there(folder / "selecting")) << "the selection did not start";
}

class ShellQuit : public ::testing::TestWithParam<Case> {};

TEST_P(ShellQuit, LeavesNothingOfOursRunning) {
  const Case c = GetParam();
  SCOPED_TRACE(describe(c));
  PathPrefix folder(make_case_folder());
  const std::string mark = std::to_string(::getpid()) + "-" + folder.dir.filename().string();
  ScopedVariable marked(kMark, mark);
  AppProcess app;
  app.wait_loaded("main");
  ASSERT_TRUE(eventually([&] { return app.ask({{"probe", "setup"}})["setup_runs"] == 1; }, 60s));
  // The server list is loaded once setup has run; until then the commands refuse.
  ASSERT_TRUE(eventually(
      [&] { return app.js("main", "try { await window.__CORVALA__.invoke('list_mcp_servers', {}); return true; }"
                                  " catch (e) { return false; }") == true; },
      60s));

  if (c.during == During::ToolCall) {
    ASSERT_NO_FATAL_FAILURE(start_tool_calls(app, folder.dir));
  } else {
    ASSERT_NO_FATAL_FAILURE(start_selection(app, folder.dir));
  }

  if (c.quit == Quit::CloseWindow) {
    ASSERT_NO_FATAL_FAILURE(close_main_window());
  } else {
    ASSERT_EQ(::kill(app.pid(), signal_of(c.quit)), 0);
  }
  const auto status = app.wait_exit(60s);
  ASSERT_TRUE(status) << "the application did not end";
  if (c.quit == Quit::CloseWindow) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_of(c.quit)) << "wait status " << *status;
  }

  EXPECT_TRUE(eventually([&] { return marked_processes(mark).empty(); }, 30s)) << [&] {
    std::string left = "left running:";
    for (const auto& process : marked_processes(mark)) left += "\n  " + process;
    return left;
  }();
  // A failed case leaves nothing either.
  for (const auto& process : marked_processes(mark)) ::kill(std::atoi(process.c_str()), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    QuitWays, ShellQuit,
    ::testing::Values(Case{During::ToolCall, Quit::Terminate}, Case{During::ToolCall, Quit::HangUp},
                      Case{During::ToolCall, Quit::Interrupt}, Case{During::ToolCall, Quit::CloseWindow},
                      Case{During::Selection, Quit::Terminate}, Case{During::Selection, Quit::HangUp},
                      Case{During::Selection, Quit::Interrupt}, Case{During::Selection, Quit::CloseWindow}));

}  // namespace
}  // namespace corvala::testing
