#include "runtime/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "runtime/runtime.hpp"

extern char** environ;

namespace corvala::runtime {
namespace {

using Descriptor = asio::posix::stream_descriptor;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::error_code last_error() { return {errno, std::system_category()}; }

// A file descriptor closed on scope exit unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::optional<ExitStatus> status_of(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::Exited, info.si_status};
  return ExitStatus{ExitStatus::Kind::Signaled, info.si_status};
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// What /proc/PID/stat says of a process: its parent and when it started (in
// clock ticks after boot); nothing when it cannot be read.
struct ProcessStat {
  pid_t parent = 0;
  unsigned long long started = 0;
};

std::optional<ProcessStat> process_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  std::string_view stat(text, static_cast<std::size_t>(n));
  const auto name_end = stat.rfind(')');  // the name may hold spaces and parentheses
  if (name_end == std::string_view::npos) return std::nullopt;
  stat.remove_prefix(name_end + 2);  // now at field 3, the state
  ProcessStat result;
  for (int field = 3; field <= 22; ++field) {
    const auto space = stat.find(' ');
    const std::string_view value = stat.substr(0, space);
    if (field == 4 && std::from_chars(value.data(), value.data() + value.size(), result.parent).ec != std::errc()) {
      return std::nullopt;
    }
    if (field == 22) {
      if (std::from_chars(value.data(), value.data() + value.size(), result.started).ec != std::errc()) {
        return std::nullopt;
      }
      return result;
    }
    if (space == std::string_view::npos) return std::nullopt;
    stat.remove_prefix(space + 1);
  }
  return std::nullopt;
}

// True when one of the process's descriptors is the pipe `link` names ("pipe:[inode]").
bool holds_pipe(pid_t pid, std::string_view link) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* fds = ::opendir(path);  // refused for processes of other users
  if (!fds) return false;
  bool found = false;
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == link) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// Ends every process that started no earlier than `since` and still holds the
// pipe `inode`: what a server left outside its group (a daemon in a session of
// its own keeps the server's output open). Our own children are left out: they
// are servers or tools ended through their own handles, and one that is being
// spawned holds a copy of all our descriptors until its exec. Reads /proc: in
// memory and short.
void end_pipe_holders(ino_t inode, unsigned long long since) {
  char link[48];
  std::snprintf(link, sizeof link, "pipe:[%llu]", static_cast<unsigned long long>(inode));
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const char* end = name + std::strlen(name);
    if (std::from_chars(name, end, pid).ptr != end || pid <= 0 || pid == self) continue;
    const auto stat = process_stat(pid);
    if (!stat || stat->parent == self || stat->started < since || !holds_pipe(pid, link)) continue;
    Fd pidfd(pidfd_open(pid));
    if (pidfd.get() < 0) continue;
    // Asked again through the pidfd's process: the id may have been given to
    // another one since the first look.
    if (holds_pipe(pid, link)) (void)pidfd_kill(pidfd.get());
  }
  ::closedir(proc);
}

// True when nobody holds the write end of the pipe any more.
bool writers_gone(int read_end) {
  pollfd watch{read_end, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

// What outlives an ended leader: the rest of its group, and holders of its
// output outside the group. Runs before the leader is reaped.
struct Leftovers {
  pid_t leader = -1;
  Fd output;                       // a read end of the leader's standard output
  ino_t output_inode = 0;
  unsigned long long since = 0;    // the leader's start time

  void end() const {
    end_process_group(leader);
    if (output.get() >= 0 && !writers_gone(output.get())) end_pipe_holders(output_inode, since);
  }
};

std::optional<ExitStatus> exit_check(int pidfd, int options, std::error_code& error) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, pidfd, &info, WEXITED | options) != 0) {
    error = last_error();
    return std::nullopt;
  }
  return status_of(info);
}

// For an ended, unreaped leader: ends what it left behind, then reaps it (in
// that order, so that its id and group cannot have gone to another process).
void reap_after_leftovers(int pidfd, const Leftovers& leftovers) {
  leftovers.end();
  std::error_code error;
  (void)exit_check(pidfd, 0, error);
}

// Waits for the exit of a process nobody owns any more, ends its leftovers,
// then reaps it.
void reap_in_background(Descriptor pidfd, Leftovers leftovers) {
  spawn([pidfd = std::move(pidfd), leftovers = std::move(leftovers)]() mutable -> Task<void> {
    while (true) {
      std::error_code error;
      if (exit_check(pidfd.native_handle(), WNOHANG | WNOWAIT, error)) {
        reap_after_leftovers(pidfd.native_handle(), leftovers);
        break;
      }
      if (error) break;
      auto [waited] = co_await pidfd.async_wait(Descriptor::wait_read, kNoThrow);
      if (waited && waited != asio::error::operation_aborted) break;
    }
  });
}

}  // namespace

SpawnAttributes::SpawnAttributes(Group group) {
  posix_spawnattr_init(&attributes_);
  sigset_t none, all;
  sigemptyset(&none);
  // Every bit, not sigfillset: that one leaves out the C library's own two
  // signals, which its posix_spawn then hands to the child as ignored.
  std::memset(&all, 0xff, sizeof all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  posix_spawnattr_setsigdefault(&attributes_, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group == Group::Own) {
    posix_spawnattr_setpgroup(&attributes_, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes_, flags);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

void end_process_group(pid_t leader) {
  if (leader > 0) ::kill(-leader, SIGKILL);
}

std::string ExitStatus::display() const {
  if (kind == Kind::Exited) return fmt::format("exit status: {}", value);
  const char* abbrev = ::sigabbrev_np(value);
  return fmt::format("signal: {} (SIG{})", value, abbrev ? abbrev : "UNKNOWN");
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", ::strerrordesc_np(error_number) ? ::strerrordesc_np(error_number)
                                                                          : "Unknown error",
                     error_number);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

// ---------------------------------------------------------------------------

struct PipeReader::Impl {
  Descriptor descriptor;
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::~PipeReader() = default;

Task<std::expected<std::size_t, std::error_code>> PipeReader::read_some(std::span<char> buffer) {
  auto [error, n] = co_await impl_->descriptor.async_read_some(asio::buffer(buffer.data(), buffer.size()), kNoThrow);
  if (error == asio::error::eof) co_return 0;
  if (error) co_return std::unexpected(std::error_code(error));
  co_return n;
}

// ---------------------------------------------------------------------------

struct ChildProcess::Impl {
  Impl(pid_t pid, Descriptor pidfd) : pid(pid), pidfd(std::move(pidfd)) {}
  pid_t pid = -1;
  Descriptor pidfd;
  std::optional<Descriptor> stdin_pipe;
  std::unique_ptr<PipeReader> stdout_reader;
  std::optional<ExitStatus> status;  // known once it has ended
  bool reaped = false;
  Leftovers leftovers;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  impl_->stdin_pipe.reset();
  if (impl_->reaped) return;
  kill();
  reap_in_background(std::move(impl_->pidfd), std::move(impl_->leftovers));
}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(const SpawnSpec& spec) {
  constexpr const char* kNul = "nul byte found in provided data";
  if (holds_nul(spec.program)) return std::unexpected(kNul);
  for (const auto& a : spec.args)
    if (holds_nul(a)) return std::unexpected(kNul);
  for (const auto& [k, v] : spec.env_overrides)
    if (holds_nul(k) || holds_nul(v)) return std::unexpected(kNul);
  // An entry is built as name + "=" + value: a name holding "=" would set
  // another variable than the one it spells.
  for (const auto& [k, v] : spec.env_overrides)
    if (k.empty() || k.find('=') != std::string::npos)
      return std::unexpected(fmt::format("invalid environment variable name: {}", k.substr(0, k.find('='))));

  std::vector<std::string> env_entries;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (!spec.env_overrides.contains(name)) env_entries.emplace_back(entry);
  }
  for (const auto& [k, v] : spec.env_overrides) env_entries.push_back(k + "=" + v);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_fds[2];
  int out_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  Fd in_read(in_fds[0]), in_write(in_fds[1]);
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  Fd out_read(out_fds[0]), out_write(out_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours reaches the child, even a descriptor opened elsewhere
  // without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // A group of its own: what the server starts (a wrapper's real server, a
  // helper) is ended with it.
  const SpawnAttributes attributes(SpawnAttributes::Group::Own);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, attributes.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  in_read.reset();
  out_write.reset();

  Fd pidfd(pidfd_open(pid));
  if (pidfd.get() < 0) {
    const int err = errno;
    end_process_group(pid);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(os_error_text(err));
  }

  Leftovers leftovers;
  leftovers.leader = pid;
  leftovers.since = process_stat(pid).value_or(ProcessStat{}).started;
  leftovers.output = Fd(::fcntl(out_read.get(), F_DUPFD_CLOEXEC, 0));
  struct stat pipe_status;
  if (::fstat(out_read.get(), &pipe_status) == 0) leftovers.output_inode = pipe_status.st_ino;

  auto executor = io().get_executor();
  auto impl = std::make_unique<Impl>(pid, Descriptor(executor, pidfd.release()));
  impl->leftovers = std::move(leftovers);
  impl->stdin_pipe.emplace(executor, in_write.release());
  impl->stdout_reader.reset(new PipeReader(std::make_unique<PipeReader::Impl>(Descriptor(executor, out_read.release()))));
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

pid_t ChildProcess::id() const { return impl_->pid; }

bool ChildProcess::reaped() const { return impl_->reaped; }

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (impl_->status) return impl_->status;
  // WNOWAIT: an unreaped leader keeps its id, so its group can still be ended.
  std::error_code error;
  impl_->status = exit_check(impl_->pidfd.native_handle(), WNOHANG | WNOWAIT, error);
  if (error) return std::unexpected(error);
  return impl_->status;
}

std::error_code ChildProcess::kill() {
  if (impl_->reaped) return {};
  std::error_code error;
  // The leader first, in case it left its group; then whoever is in it.
  if (!impl_->status && pidfd_kill(impl_->pidfd.native_handle()) != 0) error = last_error();
  end_process_group(impl_->pid);
  return error;
}

Task<std::expected<ExitStatus, std::error_code>> ChildProcess::wait() {
  while (true) {
    auto status = try_wait();
    if (!status) co_return std::unexpected(status.error());
    if (*status) {
      if (!impl_->reaped) {
        reap_after_leftovers(impl_->pidfd.native_handle(), impl_->leftovers);
        impl_->reaped = true;
      }
      co_return **status;
    }
    auto [error] = co_await impl_->pidfd.async_wait(Descriptor::wait_read, kNoThrow);
    if (error) co_return std::unexpected(std::error_code(error));
  }
}

std::unique_ptr<PipeReader> ChildProcess::take_stdout() { return std::move(impl_->stdout_reader); }

bool ChildProcess::has_stdin() const { return impl_->stdin_pipe.has_value(); }

Task<std::error_code> ChildProcess::write_all(std::span<const char> bytes) {
  if (!impl_->stdin_pipe) co_return std::make_error_code(std::errc::bad_file_descriptor);
  auto [error, n] = co_await asio::async_write(*impl_->stdin_pipe, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
  (void)n;
  co_return std::error_code(error);
}

void ChildProcess::close_stdin() { impl_->stdin_pipe.reset(); }

}  // namespace corvala::runtime
