#pragma once
// Child processes on the runtime, every one started here: executed directly
// (or found through PATH when asked), with an empty signal mask and every
// signal's default disposition, and no descriptor of ours but the three
// standard ones. An owned child leads a process group of its own; its pipes
// and its exit are waited for without holding a thread (a pidfd watched by the
// runtime). An owned child still running when its owner releases it is killed
// at once and reaped in the background; whatever it started is ended with it,
// and so is every owned child still running when the program quits. A detached
// child (a server meant to outlive us) is never ended, only reaped.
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
  enum class Streams {
    Pipes,      // standard input and output piped to us, standard error on the null device
    Null,       // all three on the null device
    Inherited,  // ours
  };
  enum class Lifetime {
    Owned,     // a group of its own; ended with what it started on release and at quit
    Detached,  // our group; never ended, reaped in the background once it exits
  };

  std::string program;                                // an executable's path, or a name when search_path
  std::vector<std::string> args;                      // argv[1...]
  std::map<std::string, std::string> env_overrides;   // on top of the inherited environment
  bool search_path = false;                           // find `program` through PATH
  Streams streams = Streams::Pipes;
  Lifetime lifetime = Lifetime::Owned;
};

// Why a child could not be started: the operating system's error number (0 for
// a refusal of ours) and the text to show.
struct SpawnFailure {
  int error_number = 0;
  std::string text;
};

// Ends every owned child still running, with what it started, and every
// other child of ours outside our process group (adopted orphans), with what
// it started; for the program's last moments (the process is about to end:
// nothing is reaped). A detached child is left to run.
void end_children_at_exit();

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
  // Starts the program. The error's text is the operating system's, "nul byte
  // found in provided data" when the program, an argument or an environment
  // entry holds a NUL character, or "invalid environment variable name: {}"
  // for a name that is empty or holds "=".
  static std::expected<std::unique_ptr<ChildProcess>, SpawnFailure> spawn(const SpawnSpec& spec);

  // An owned process that has not been reaped is killed, with what it started,
  // without waiting for it; a detached one is left to run.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t id() const;

  // The non-blocking exit check: nothing while it runs. The status of an
  // ended process is kept; the process is left to be reaped by wait() or the
  // release, which end its group first.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  bool reaped() const;

  // Forced kill (SIGKILL) of the process, of what it started (its descendants
  // by pid, its group) and of our descendants holding its output; nothing once
  // the process has been reaped.
  std::error_code kill();

  // Waits until the process has ended, ends what it left behind (an owned
  // process's group, and our descendants holding its output), and reaps it;
  // holds no thread.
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
