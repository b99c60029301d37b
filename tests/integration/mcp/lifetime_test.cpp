// What a tool server leaves is ended, and only that: run through the headless
// runner, so that this test process is no ancestor of the server and can play
// an unrelated program of the user's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "json/json.hpp"

extern char** environ;

namespace corvala::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;

// Runs the headless runner with one server "s" whose steps are `steps`, on one
// call of `call_mcp_tool`; gives its exit status.
int run_call(const TempDir& dir, const std::vector<std::string>& steps, const std::string& timeout_seconds) {
  const fs::path data = dir / "share" / "ai.corvala.desktop";
  fs::create_directories(data);
  json::Value server = {{"id", "s"}, {"name", "S"}, {"command", MCP_SCRIPTED_SERVER}, {"args", steps}};
  std::ofstream(data / "mcp_servers.json") << json::Value::array({server}).dump();

  std::vector<std::string> env_text = {"XDG_DATA_HOME=" + (dir / "share").string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {CORVALA_INVOKE, "--setup", "--timeout", timeout_seconds, "call_mcp_tool",
                                   R"({"serverId":"s","toolName":"t","arguments":null})"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True while the process runs (a zombie has ended).
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::string stat;
  std::getline(std::ifstream(path), stat);
  const auto state = stat.rfind(')');
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// True once the process is gone or a zombie (waits up to 10 s): ended
// processes that lost their parent may come to this process to be reaped.
bool ended(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A program of the user's, handed the server's output over a unix socket: its
// holder (a process started once the descriptor came, so after the server)
// keeps the pipe as the server's own leftovers do, but it is not ours.
class UnrelatedHolder {
 public:
  explicit UnrelatedHolder(const fs::path& socket_path) : held_(socket_path.string() + ".held") {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
      ADD_FAILURE() << "socket " << socket_path << ": " << std::strerror(errno);
    }
    receiver_ = ::fork();
    if (receiver_ == 0) {
      ::setpgid(0, 0);
      const int connection = ::accept(listener, nullptr, nullptr);
      char byte;
      iovec data{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (::recvmsg(connection, &message, 0) != 1) std::_Exit(1);
      const pid_t holder = ::fork();  // inherits the descriptor received
      if (holder == 0) {
        while (true) ::pause();
      }
      std::ofstream(held_) << holder;
      while (true) ::pause();
    }
    ::close(listener);
  }
  ~UnrelatedHolder() {
    ::kill(-receiver_, SIGKILL);
    ::waitpid(receiver_, nullptr, 0);
  }
  // The holder's id, once it holds the descriptor; 0 before.
  pid_t holder() const {
    pid_t pid = 0;
    std::ifstream(held_) >> pid;
    return pid;
  }

 private:
  std::string held_;
  pid_t receiver_ = -1;
};

TEST(Lifetime, AnUnrelatedHolderOfTheServersOutputIsLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // after the hand-over
  };
  const Case cases[] = {
      {"answered", {"serve"}},
      {"bad reply", {"init", "read", "reply:not json", "hang"}},
      {"server ends at once", {"exit:3"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path socket_path = dir / "sock";
    UnrelatedHolder holder(socket_path);
    std::vector<std::string> steps = {"pidfile:" + (dir / "leader").string(), "handover:" + socket_path.string()};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(run_call(dir, steps, "20"), 0) << c.what;
    EXPECT_TRUE(ended(testing::read_pid(dir / "leader"))) << c.what;
    ASSERT_GT(holder.holder(), 0) << c.what;
    EXPECT_TRUE(alive(holder.holder())) << c.what;
  }
}

// The runner ends while the server still works on the call (the runner's time
// limit, as a person quitting): nothing the server started is left.
TEST(Lifetime, QuittingDuringAToolCallLeavesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // "$DIR" is the test's folder
  };
  const Case cases[] = {
      {"holder", {"holder:$DIR/left", "init", "read", "hang"}},
      {"daemon", {"daemon:60000:$DIR/left", "init", "read", "hang"}},
      {"group joiner", {"joingroup", "loner:$DIR/left", "init", "read", "hang"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> steps = {"pidfile:" + (dir / "leader").string()};
    for (std::string step : c.steps) {
      if (auto at = step.find("$DIR"); at != std::string::npos) step.replace(at, 4, dir.path().string());
      steps.push_back(step);
    }
    EXPECT_EQ(run_call(dir, steps, "2"), 3) << c.what;  // ended by its time limit
    const pid_t leader = testing::read_pid(dir / "leader");
    const pid_t left = testing::read_pid(dir / "left");
    ASSERT_GT(left, 0) << c.what;
    EXPECT_TRUE(ended(leader)) << c.what;
    EXPECT_TRUE(ended(left)) << c.what;
    ::kill(left, SIGKILL);  // so that a failed case leaves nothing either
    ::kill(leader, SIGKILL);
  }
}

}  // namespace
}  // namespace corvala::mcp
