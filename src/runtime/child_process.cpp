#include "runtime/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

// Waits for the exit of a process nobody owns any more, then reaps it.
void reap_in_background(Descriptor pidfd) {
  spawn([pidfd = std::move(pidfd)]() mutable -> Task<void> {
    while (true) {
      siginfo_t info{};
      if (::waitid(P_PIDFD, pidfd.native_handle(), &info, WEXITED | WNOHANG) != 0 || info.si_pid != 0) break;
      auto [error] = co_await pidfd.async_wait(Descriptor::wait_read, kNoThrow);
      if (error && error != asio::error::operation_aborted) break;
    }
  });
}

}  // namespace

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
  pid_t pid = -1;
  Descriptor pidfd;
  std::optional<Descriptor> stdin_pipe;
  std::unique_ptr<PipeReader> stdout_reader;
  std::optional<ExitStatus> status;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  impl_->stdin_pipe.reset();
  if (impl_->status) return;
  kill();
  reap_in_background(std::move(impl_->pidfd));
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

  // The parent ignores SIGPIPE and its worker threads may block signals; the
  // child starts with neither.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  in_read.reset();
  out_write.reset();

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    const int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(os_error_text(err));
  }

  auto executor = io().get_executor();
  auto impl = std::make_unique<Impl>(Impl{pid, Descriptor(executor, pidfd.release()), std::nullopt, nullptr, std::nullopt});
  impl->stdin_pipe.emplace(executor, in_write.release());
  impl->stdout_reader.reset(new PipeReader(std::make_unique<PipeReader::Impl>(Descriptor(executor, out_read.release()))));
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

pid_t ChildProcess::id() const { return impl_->pid; }

bool ChildProcess::reaped() const { return impl_->status.has_value(); }

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (impl_->status) return impl_->status;
  siginfo_t info{};
  if (::waitid(P_PIDFD, impl_->pidfd.native_handle(), &info, WEXITED | WNOHANG) != 0) {
    return std::unexpected(last_error());
  }
  impl_->status = status_of(info);
  return impl_->status;
}

std::error_code ChildProcess::kill() {
  if (impl_->status) return {};
  if (::syscall(SYS_pidfd_send_signal, impl_->pidfd.native_handle(), SIGKILL, nullptr, 0) != 0) return last_error();
  return {};
}

Task<std::expected<ExitStatus, std::error_code>> ChildProcess::wait() {
  while (true) {
    auto status = try_wait();
    if (!status) co_return std::unexpected(status.error());
    if (*status) co_return **status;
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
