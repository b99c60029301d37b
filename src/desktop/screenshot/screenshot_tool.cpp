#include "desktop/screenshot/screenshot_tool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/child_process.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace corvala::desktop {
namespace {

namespace asio = boost::asio;

// Owns the spawn set-up for the length of one posix_spawnp call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  // A group of its own, so that whatever the tool starts ends with it.
  runtime::SpawnAttributes attributes{runtime::SpawnAttributes::Group::Own};

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Ends what the tool left in its group, then reaps the tool; a status that
// cannot be had counts as a failed end. The group is ended while the tool is
// still unreaped, so its id cannot have been given to another group.
ToolExit reap(pid_t pid) {
  siginfo_t ended{};
  int waited;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) runtime::end_process_group(pid);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) return ToolExit{false};
  return ToolExit{WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// True once the child has ended, learnt without blocking a thread: the
// process descriptor becomes readable when the child exits.
Task<bool> exited(pid_t pid) {
  // The C library of Debian 12 declares pidfd_open without C linkage.
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor < 0) co_return false;
  asio::posix::stream_descriptor process(co_await asio::this_coro::executor);
  boost::system::error_code error;
  process.assign(descriptor, error);
  if (error) {
    ::close(descriptor);
    co_return false;
  }
  co_await process.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

}  // namespace

Task<std::expected<ToolExit, int>> run_tool(std::string program, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int started;
  {
    SpawnSetup setup;
    started = ::posix_spawnp(&pid, program.c_str(), &setup.actions, setup.attributes.get(), argv.data(), environ);
  }
  if (started != 0) co_return std::unexpected(started);

  if (co_await exited(pid)) co_return reap(pid);
  // Without process descriptors the wait blocks a thread of the blocking
  // pool, never a runtime worker.
  auto reap_child = [pid] { return reap(pid); };
  co_return co_await runtime::on_blocking_pool(reap_child);
}

}  // namespace corvala::desktop
