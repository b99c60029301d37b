#include "runtime/child_process.hpp"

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
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "runtime/child_process_tree.hpp"
#include "runtime/orphan_reaper.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace corvala::runtime {
namespace {

using Descriptor = asio::posix::stream_descriptor;
using tree::Fd;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::error_code last_error() { return {errno, std::system_category()}; }

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::optional<ExitStatus> status_of(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::Exited, info.si_status};
  return ExitStatus{ExitStatus::Kind::Signaled, info.si_status};
}

// Ends the process group that `leader` leads (SIGKILL to every member). Only
// while the leader has not been reaped: until then its id cannot be given to
// another process or group.
void end_process_group(pid_t leader) {
  if (leader > 0) ::kill(-leader, SIGKILL);
}

// True when nobody holds the write end of the pipe any more.
bool writers_gone(int read_end) {
  pollfd watch{read_end, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

// Held shared while a child is being spawned, alone while leftovers are looked
// for: a child between its start and its exec holds a copy of every
// descriptor of ours, any pipe's write end included, and must not be taken
// for a holder of it.
std::shared_mutex& spawning() {
  static auto* lock = new std::shared_mutex;  // never destroyed: used until the process ends
  return *lock;
}

// What outlives an owned leader: what it started, and our descendants that
// hold its output. Ended before the leader is reaped.
struct Leftovers {
  bool owned = false;
  tree::Marks marks;
  Fd output;              // a read end of the leader's standard output
  std::vector<Fd> ended;  // processes ended and not yet reaped

  void end() {
    if (!owned) return;
    end_process_group(marks.leader);
    // Once every writer of its output is gone, no process holds it.
    tree::Marks look = marks;
    if (output.get() < 0 || writers_gone(output.get())) look.output_inode = 0;
    std::unique_lock alone(spawning());
    tree::end_leftovers(look, ended);
  }
};

// The owned children that have not been reaped, for the ending at quit. Each
// entry's pidfd is a copy, so that a kill through it never reaches another
// process; a leader leaves the table before it is reaped, under the lock, so
// that its group id is still its own while the table names it.
struct Registry {
  std::mutex lock;
  std::map<pid_t, std::pair<Fd, tree::Marks>> children;
};

Registry& registry() {
  static auto* table = new Registry;  // never destroyed: used until the process ends
  return *table;
}

void register_child(int pidfd, const tree::Marks& marks) {
  auto& table = registry();
  std::lock_guard guard(table.lock);
  table.children[marks.leader] = {Fd(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0)), marks};
}

void unregister_child(pid_t pid) {
  auto& table = registry();
  std::lock_guard guard(table.lock);
  table.children.erase(pid);
}

std::optional<ExitStatus> exit_check(int pidfd, int options, std::error_code& error) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | options) != 0) {
    error = last_error();
    return std::nullopt;
  }
  return status_of(info);
}

// For an ended, unreaped leader: ends what it left behind, reaps that, then
// reaps the leader (in that order, so that its id and group cannot have gone to
// another process).
void reap_after_leftovers(int pidfd, Leftovers& leftovers) {
  leftovers.end();
  tree::reap_ended(leftovers.ended);
  if (leftovers.owned) unregister_child(leftovers.marks.leader);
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

// The posix_spawn attributes of every child of ours: an empty signal mask and
// the default disposition of every signal (our process ignores SIGPIPE and its
// threads may block signals; a child inherits both otherwise), and, when
// asked, a process group of its own with the child as its leader.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool own_group) {
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    // Every bit, not sigfillset: that one leaves out the C library's own two
    // signals, which its posix_spawn then hands to the child as ignored.
    std::memset(&all, 0xff, sizeof all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
      posix_spawnattr_setpgroup(&attributes_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::unexpected<SpawnFailure> os_failure(int error_number) {
  return std::unexpected(SpawnFailure{error_number, os_error_text(error_number)});
}

std::unexpected<SpawnFailure> refusal(std::string text) { return std::unexpected(SpawnFailure{0, std::move(text)}); }

}  // namespace

void end_children_at_exit() {
  auto& table = registry();
  std::lock_guard guard(table.lock);
  std::unique_lock alone(spawning());
  std::vector<Fd> ended;
  for (auto& [pid, child] : table.children) {
    auto& [pidfd, marks] = child;
    tree::end_leftovers(marks, ended);  // while it lives, what it started is found by its ancestry
    (void)tree::pidfd_kill(pidfd.get());
    end_process_group(pid);
    tree::end_leftovers(marks, ended);  // and what was orphaned meanwhile
  }
  // Then what came to us from a process that has ended (a daemon that a server
  // double-forked, in a session of its own), with what it started. Our own
  // process group holds what is left running on purpose: the local model
  // server (detached), a program that a link opened, and what they start.
  tree::end_children_outside_our_group(orphan_anchor(), ended);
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
  if (impl_->leftovers.owned) kill();
  reap_in_background(std::move(impl_->pidfd), std::move(impl_->leftovers));
}

std::expected<std::unique_ptr<ChildProcess>, SpawnFailure> ChildProcess::spawn(const SpawnSpec& spec) {
  constexpr const char* kNul = "nul byte found in provided data";
  if (holds_nul(spec.program)) return refusal(kNul);
  for (const auto& a : spec.args)
    if (holds_nul(a)) return refusal(kNul);
  for (const auto& [k, v] : spec.env_overrides)
    if (holds_nul(k) || holds_nul(v)) return refusal(kNul);
  // An entry is built as name + "=" + value: a name holding "=" would set
  // another variable than the one it spells.
  for (const auto& [k, v] : spec.env_overrides)
    if (k.empty() || k.find('=') != std::string::npos)
      return refusal(fmt::format("invalid environment variable name: {}", k.substr(0, k.find('='))));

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

  const bool piped = spec.streams == SpawnSpec::Streams::Pipes;
  Fd in_read, in_write, out_read, out_write;
  if (piped) {
    int in_fds[2];
    int out_fds[2];
    if (::pipe2(in_fds, O_CLOEXEC) != 0) return os_failure(errno);
    in_read = Fd(in_fds[0]);
    in_write = Fd(in_fds[1]);
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return os_failure(errno);
    out_read = Fd(out_fds[0]);
    out_write = Fd(out_fds[1]);
  }

  FileActions actions;
  switch (spec.streams) {
    case SpawnSpec::Streams::Pipes:
      posix_spawn_file_actions_adddup2(actions.get(), in_read.get(), STDIN_FILENO);
      posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
      posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case SpawnSpec::Streams::Null:
      posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
      break;
    case SpawnSpec::Streams::Inherited:
      break;
  }
  // Nothing else of ours reaches the child, even a descriptor opened elsewhere
  // without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  const bool owned = spec.lifetime == SpawnSpec::Lifetime::Owned;
  // What an owned child leaves when its parent ends comes to us, not to init:
  // found by its ancestry and ended with the child.
  if (owned) tree::become_subreaper();
  // A group of its own: what an owned child starts (a wrapper's real server, a
  // helper) is ended with it.
  const SpawnAttributes attributes(owned);
  pid_t pid = -1;
  std::shared_lock starting(spawning());
  const int rc = spec.search_path
                     ? ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data())
                     : ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return os_failure(rc);
  in_read.reset();
  out_write.reset();
  starting.unlock();

  Fd pidfd(tree::pidfd_open(pid));
  if (pidfd.get() < 0) {
    const int err = errno;
    if (owned) end_process_group(pid);
    ::waitpid(pid, nullptr, 0);
    return os_failure(err);
  }

  Leftovers leftovers;
  leftovers.owned = owned;
  leftovers.marks.leader = pid;
  leftovers.marks.since = tree::start_time(pid).value_or(0);
  if (piped) {
    leftovers.output = Fd(::fcntl(out_read.get(), F_DUPFD_CLOEXEC, 0));
    struct stat pipe_status;
    if (::fstat(out_read.get(), &pipe_status) == 0) leftovers.marks.output_inode = pipe_status.st_ino;
  }
  if (owned) register_child(pidfd.get(), leftovers.marks);

  auto executor = io().get_executor();
  auto impl = std::make_unique<Impl>(pid, Descriptor(executor, pidfd.release()));
  impl->leftovers = std::move(leftovers);
  if (piped) {
    impl->stdin_pipe.emplace(executor, in_write.release());
    impl->stdout_reader.reset(
        new PipeReader(std::make_unique<PipeReader::Impl>(Descriptor(executor, out_read.release()))));
  }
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
  // What it started first, found by its ancestry while it still lives (its
  // children go to us once it has ended); then the leader, which may have left
  // its group, then whoever is in that group.
  if (!impl_->status) impl_->leftovers.end();
  std::error_code error;
  if (!impl_->status && tree::pidfd_kill(impl_->pidfd.native_handle()) != 0) error = last_error();
  if (impl_->leftovers.owned) end_process_group(impl_->pid);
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
