#include "runtime/orphan_reaper.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "runtime/fatal.hpp"

namespace corvala::runtime {
namespace {

constexpr std::size_t kLeastProgramStack = 8 * 1024 * 1024;

std::atomic<pid_t> anchor{-1};

struct ProgramStart {
  int (*program)(int, char**) = nullptr;
  int argc = 0;
  char** argv = nullptr;
};

void* run_program(void* data) {
  const auto* start = static_cast<const ProgramStart*>(data);
  std::exit(start->program(start->argc, start->argv));
}

// What the initial thread's stack may grow to, at least 8 MiB.
std::size_t program_stack_size() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur < kLeastProgramStack) {
    return kLeastProgramStack;
  }
  return limit.rlim_cur;
}

// Forked while no thread of ours runs beside this one; the child makes raw
// system calls only (no library call, no sanitizer's interceptor). It holds no
// descriptor, hears no signal but SIGKILL (in a group of its own: no
// terminal's signal either) and is killed when we end.
pid_t start_anchor() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const unsigned long all_signals = ~0UL;  // the kernel's signal set: one bit a signal
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all_signals, nullptr, sizeof all_signals);
  ::syscall(SYS_setpgid, 0, 0);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::syscall(SYS_getppid) != parent) ::syscall(SYS_exit_group, 0);  // we ended before the line above
  ::syscall(SYS_close_range, 0U, ~0U, 0U);
  ::syscall(SYS_prctl, PR_SET_NAME, "corvala-anchor", 0, 0, 0);
  for (;;) ::syscall(SYS_pause);
}

[[noreturn]] void reap_forever() {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | __WNOTHREAD) == 0 || errno == EINTR) continue;
    // No child at all: the anchor did not start or was killed. Look again
    // now and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

void run_reaping_orphans(int (*program)(int, char**), int argc, char** argv) {
  anchor.store(start_anchor());
  static const ProgramStart start{program, argc, argv};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, program_stack_size());
  pthread_t thread;
  if (const int error = pthread_create(&thread, &attributes, run_program, const_cast<ProgramStart*>(&start));
      error != 0) {
    fatal(fmt::format("unable to start the program's thread: {} (os error {})", std::strerror(error), error));
  }
  pthread_attr_destroy(&attributes);
  pthread_detach(thread);
  reap_forever();
}

pid_t orphan_anchor() { return anchor.load(); }

}  // namespace corvala::runtime
