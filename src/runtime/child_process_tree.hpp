#pragma once
// The descendants of this process, as /proc shows them: what a child of ours
// left behind when it ended, found and ended by pid. Only our own descendants
// are ever looked at; the program is the subreaper of its children, so a
// descendant that leaves its group or session (a daemon, a wrapper's real
// server) still has us as an ancestor. Internal to the child processes.
#include <sys/types.h>

#include <optional>
#include <utility>
#include <vector>

namespace corvala::runtime::tree {

// A file descriptor closed on scope exit unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

int pidfd_open(pid_t pid);
int pidfd_kill(int pidfd);

// Makes this process the subreaper of its descendants (once; later calls do nothing).
void become_subreaper();

// When the process started, in clock ticks after boot; nothing once it is gone.
std::optional<unsigned long long> start_time(pid_t pid);

// What marks a child's leftovers: its descendants while it lives, the members
// of its process group, and our descendants that started after it and still
// hold the write end of its standard output.
struct Marks {
  pid_t leader = -1;
  ino_t output_inode = 0;  // 0: no output pipe to look for
  unsigned long long since = 0;
};

// Ends (SIGKILL, by pidfd) every descendant of ours that `marks` names, the
// leader itself left out, and whatever those started; looks again until a look
// finds nothing new (a process may fork between the look and its end). Adds the
// pidfds of the processes ended to `ended`, for reap_ended. Reads /proc: in
// memory and short.
void end_leftovers(const Marks& marks, std::vector<Fd>& ended);

// Ends (SIGKILL, by pidfd) every child of ours outside our process group but
// `spared`, and whatever those started, looking again as end_leftovers does;
// adds the pidfds to `ended`. For the program's last moments.
void end_children_outside_our_group(pid_t spared, std::vector<Fd>& ended);

// Waits (briefly: they were sent SIGKILL) until the processes of `ended` have
// exited, then reaps those that are our children by now, and empties `ended`.
// Processes that are still another's child are that one's to reap.
void reap_ended(std::vector<Fd>& ended);

}  // namespace corvala::runtime::tree
