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

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "json/json.hpp"
#include "support/eventually.hpp"

extern char** environ;

namespace corvala::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kCallArgs = R"({"serverId":"s","toolName":"t","arguments":null})";

// The headless runner with one server "s" whose steps are `steps`, started
// with `runner_args`; its standard input is a pipe of the test's.
class Runner {
 public:
  Runner(const TempDir& dir, const std::vector<std::string>& steps, std::vector<std::string> runner_args) {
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
    runner_args.insert(runner_args.begin(), CORVALA_INVOKE);
    std::vector<char*> argv;
    for (auto& a : runner_args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    input_ = input[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "cannot start the runner";
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
  }
  ~Runner() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& text) {
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Its wait status.
  int wait() {
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Runs the runner on one call of `call_mcp_tool`; gives its exit status.
int run_call(const TempDir& dir, const std::vector<std::string>& steps, const std::string& timeout_seconds) {
  Runner runner(dir, steps, {"--setup", "--timeout", timeout_seconds, "call_mcp_tool", kCallArgs});
  const int status = runner.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid a scripted server wrote (the first, for a file of lines), once it is
// there: 0 if it does not come within a minute.
pid_t wait_for_pid(const fs::path& file) {
  pid_t pid = 0;
  corvala::testing::eventually(
      [&] {
        std::ifstream in(file);
        return in >> pid && pid > 0;
      },
      60s);
  return pid;
}

std::vector<pid_t> read_pids(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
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

// The children of `parent` that have ended and that nobody has reaped.
std::vector<pid_t> zombies_under(pid_t parent) {
  std::vector<pid_t> zombies;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const auto state = stat.rfind(')');
    if (state == std::string::npos || state + 4 > stat.size()) continue;
    if (stat[state + 2] == 'Z' && std::atoi(stat.c_str() + state + 4) == parent) zombies.push_back(std::atoi(name.c_str()));
  }
  return zombies;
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

// The runner quits by a signal while the server still works on the call (as a
// person quitting): nothing the server started is left, a daemon it left in a
// session of its own included, and the runner ends by that signal. The runner's
// own time limit is out of the way; the test quits once the leftover is there.
TEST(Lifetime, QuittingDuringAToolCallLeavesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // "$DIR" is the test's folder
  };
  const Case cases[] = {
      {"holder", {"holder:$DIR/left", "init", "read", "hang"}},
      {"daemon", {"daemon:60000:$DIR/left", "init", "read", "hang"}},
      {"group joiner", {"joingroup", "loner:$DIR/left", "init", "read", "hang"}},
      {"orphan", {"orphan:600000:$DIR/left", "init", "read", "hang"}},
  };
  for (const auto& c : cases) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
      const std::string what = std::string(c.what) + ", " + ::sigabbrev_np(signal);
      TempDir dir;
      std::vector<std::string> steps = {"pidfile:" + (dir / "leader").string()};
      for (std::string step : c.steps) {
        if (auto at = step.find("$DIR"); at != std::string::npos) step.replace(at, 4, dir.path().string());
        steps.push_back(step);
      }
      Runner runner(dir, steps, {"--setup", "--timeout", "600", "call_mcp_tool", kCallArgs});
      const pid_t leader = wait_for_pid(dir / "leader");
      const pid_t left = wait_for_pid(dir / "left");
      ASSERT_GT(leader, 0) << what;
      ASSERT_GT(left, 0) << what;
      ::kill(runner.pid(), signal);
      const int status = runner.wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": wait status " << status;
      EXPECT_TRUE(ended(leader)) << what;
      EXPECT_TRUE(ended(left)) << what;
      ::kill(left, SIGKILL);  // so that a failed case leaves nothing either
      ::kill(leader, SIGKILL);
    }
  }
}

// Twenty calls, each of a server that leaves a daemon behind (a session of its
// own, none of our streams) that ends shortly after: each is reaped once it has
// ended, and no zombie is left under the runner.
TEST(Lifetime, DaemonsLeftByToolCallsAreReapedOnceTheyEnd) {
  constexpr std::size_t kCalls = 20;
  TempDir dir;
  const fs::path daemons = dir / "daemons";
  Runner runner(dir, {"orphan:300:" + daemons.string(), "serve"}, {"--setup", "--timeout", "600"});
  std::string calls;
  for (std::size_t i = 0; i < kCalls; ++i) calls += std::string(R"({"cmd":"call_mcp_tool","args":)") + kCallArgs + "}\n";
  runner.write(calls);
  ASSERT_TRUE(corvala::testing::eventually([&] { return read_pids(daemons).size() == kCalls; }, 60s));
  for (const pid_t daemon : read_pids(daemons)) {
    ASSERT_TRUE(ended(daemon)) << "daemon " << daemon << " did not end";
    EXPECT_TRUE(corvala::testing::eventually([&] { return !fs::exists("/proc/" + std::to_string(daemon)); }, 1s))
        << "daemon " << daemon << " was not reaped";
  }
  EXPECT_TRUE(corvala::testing::eventually([&] { return zombies_under(runner.pid()).empty(); }, 1s))
      << zombies_under(runner.pid()).size() << " zombies under the runner";
  runner.close_input();
  const int status = runner.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace corvala::mcp
