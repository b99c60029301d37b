#pragma once
// Child processes on the runtime: the program is executed directly (no shell,
// no PATH search) with piped standard input and output and standard error on
// the null device, as the leader of a process group of its own. Pipes and the
// exit are waited for without holding a thread (a pidfd watched by the
// runtime). A process still running when its owner releases it is killed at
// once and reaped in the background; whatever it started is ended with it.
#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/task.hpp"

namespace corvala::runtime {

// How a process ended, worded as the platform words it.
struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int value = 0;  // the exit code, or the signal number

  // "exit status: 3" or "signal: 9 (SIGKILL)"
  std::string display() const;
};

struct SpawnSpec {
  std::string program;                                // an executable's path
  std::vector<std::string> args;                      // argv[1...]
  std::map<std::string, std::string> env_overrides;   // on top of the inherited environment
};

// The posix_spawn attributes of every child of ours: an empty signal mask and
// the default disposition of every signal (our process ignores SIGPIPE and its
// threads may block signals; a child inherits both otherwise), and, when
// asked, a process group of its own with the child as its leader.
class SpawnAttributes {
 public:
  enum class Group { Inherited, Own };
  explicit SpawnAttributes(Group group);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Ends the process group that `leader` leads (SIGKILL to every member). Only
// while the leader has not been reaped: until then its id cannot be given to
// another process or group.
void end_process_group(pid_t leader);

// "{description} (os error {number})"
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The read end of a child's standard output.
class PipeReader {
 public:
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Whatever is there, at least one byte; 0 at the end of the stream.
  Task<std::expected<std::size_t, std::error_code>> read_some(std::span<char> buffer);

 private:
  friend class ChildProcess;
  struct Impl;
  explicit PipeReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ChildProcess {
 public:
  // Starts the program. The error is the operating system's text, "nul byte
  // found in provided data" when the program, an argument or an environment
  // entry holds a NUL character, or "invalid environment variable name: {}"
  // for a name that is empty or holds "=".
  static std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnSpec& spec);

  // Kills a process that has not been reaped, with its group, without waiting
  // for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t id() const;

  // The non-blocking exit check: nothing while it runs. The status of an
  // ended process is kept; the process is left to be reaped by wait() or the
  // release, which end its group first.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  bool reaped() const;

  // Forced kill (SIGKILL) of the process and its whole group; nothing once the
  // process has been reaped.
  std::error_code kill();

  // Waits until the process has ended, ends what is left of its group and of
  // its output's holders (below), and reaps it; holds no thread.
  Task<std::expected<ExitStatus, std::error_code>> wait();

  // The child's standard output, handed over once (nullptr afterwards).
  std::unique_ptr<PipeReader> take_stdout();

  bool has_stdin() const;
  // Writes every byte to the child's standard input. A cancelled write leaves
  // the stream in an unknown state.
  Task<std::error_code> write_all(std::span<const char> bytes);
  void close_stdin();

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvala::runtime
