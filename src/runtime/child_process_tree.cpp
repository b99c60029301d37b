#include "runtime/child_process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace corvala::runtime::tree {
namespace {

struct ProcessStat {
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long started = 0;
};

// /proc/PID/stat: its parent, group and start time; nothing when it cannot be read.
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
  if (name_end == std::string_view::npos || name_end + 2 > stat.size()) return std::nullopt;
  stat.remove_prefix(name_end + 2);  // now at field 3, the state
  ProcessStat result;
  for (int field = 3; field <= 22; ++field) {
    const auto space = stat.find(' ');
    const std::string_view value = stat.substr(0, space);
    const char* begin = value.data();
    const char* end = value.data() + value.size();
    bool read = true;
    if (field == 4) read = std::from_chars(begin, end, result.parent).ec == std::errc();
    if (field == 5) read = std::from_chars(begin, end, result.group).ec == std::errc();
    if (field == 22) return std::from_chars(begin, end, result.started).ec == std::errc() ? std::optional(result) : std::nullopt;
    if (!read || space == std::string_view::npos) return std::nullopt;
    stat.remove_prefix(space + 1);
  }
  return std::nullopt;
}

// Every process /proc shows, by id.
std::unordered_map<pid_t, ProcessStat> all_processes() {
  std::unordered_map<pid_t, ProcessStat> processes;
  DIR* proc = ::opendir("/proc");
  if (!proc) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const char* end = name + std::strlen(name);
    if (std::from_chars(name, end, pid).ptr != end || pid <= 0) continue;
    if (auto stat = process_stat(pid)) processes.emplace(pid, *stat);
  }
  ::closedir(proc);
  return processes;
}

bool descends_from(const std::unordered_map<pid_t, ProcessStat>& processes, pid_t pid, pid_t ancestor) {
  // Bounded: a table read while processes come and go may hold a loop.
  for (std::size_t steps = 0; steps < processes.size(); ++steps) {
    const auto it = processes.find(pid);
    if (it == processes.end() || it->second.parent <= 0) return false;
    if (it->second.parent == ancestor) return true;
    pid = it->second.parent;
  }
  return false;
}

// True when one of the process's descriptors is the write end of the pipe
// `link` names ("pipe:[inode]"). The read end is ours: a process of ours that
// is being spawned holds a copy of it until its exec.
bool holds_write_end(pid_t pid, std::string_view link) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* fds = ::opendir(path);
  if (!fds) return false;
  bool found = false;
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
    if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != link) continue;
    char info_path[48 + sizeof entry->d_name];
    std::snprintf(info_path, sizeof info_path, "/proc/%d/fdinfo/%s", static_cast<int>(pid), entry->d_name);
    Fd info(::open(info_path, O_RDONLY | O_CLOEXEC));
    char text[256];
    const ssize_t got = info.get() < 0 ? -1 : ::read(info.get(), text, sizeof text - 1);
    if (got <= 0) continue;
    text[got] = '\0';
    const char* flags = std::strstr(text, "flags:");
    unsigned long value = 0;
    if (flags && std::sscanf(flags, "flags: %lo", &value) == 1 && (value & O_ACCMODE) == O_WRONLY) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// One look: the processes `marks` names now, with everything they started.
std::vector<std::pair<pid_t, unsigned long long>> find_leftovers(const Marks& marks) {
  const auto processes = all_processes();
  const pid_t self = ::getpid();
  char link[48];
  std::snprintf(link, sizeof link, "pipe:[%llu]", static_cast<unsigned long long>(marks.output_inode));
  std::unordered_set<pid_t> roots;
  for (const auto& [pid, stat] : processes) {
    if (pid == self || pid == marks.leader || !descends_from(processes, pid, self)) continue;
    const bool named = descends_from(processes, pid, marks.leader) || stat.group == marks.leader ||
                       (marks.output_inode != 0 && stat.started >= marks.since && holds_write_end(pid, link));
    if (named) roots.insert(pid);
  }
  std::vector<std::pair<pid_t, unsigned long long>> found;
  for (const auto& [pid, stat] : processes) {
    if (pid == self || pid == marks.leader) continue;
    bool below_root = roots.contains(pid);
    for (pid_t root : roots) {
      if (below_root) break;
      below_root = descends_from(processes, pid, root);
    }
    if (below_root) found.emplace_back(pid, stat.started);
  }
  return found;
}

// One look: our children outside our process group but `spared`, with
// everything they started.
std::vector<std::pair<pid_t, unsigned long long>> find_children_outside_our_group(pid_t spared) {
  const auto processes = all_processes();
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  std::vector<pid_t> roots;
  for (const auto& [pid, stat] : processes) {
    if (stat.parent == self && pid != spared && stat.group != own_group) roots.push_back(pid);
  }
  std::vector<std::pair<pid_t, unsigned long long>> found;
  for (const auto& [pid, stat] : processes) {
    if (pid == self) continue;
    bool named = false;
    for (pid_t root : roots) {
      named = pid == root || descends_from(processes, pid, root);
      if (named) break;
    }
    if (named) found.emplace_back(pid, stat.started);
  }
  return found;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  reset();
  fd_ = std::exchange(o.fd_, -1);
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

void become_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

std::optional<unsigned long long> start_time(pid_t pid) {
  auto stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return stat->started;
}

namespace {

// Ends what `find` names, look after look, until a look finds nothing new.
template <class Find>
void end_found(Find find, std::vector<Fd>& ended) {
  std::unordered_set<pid_t> done;
  // A few looks at most: each ends what the one before missed.
  for (int look = 0; look < 8; ++look) {
    bool new_found = false;
    for (const auto& [pid, started] : find()) {
      if (done.contains(pid)) continue;
      Fd pidfd(pidfd_open(pid));
      if (pidfd.get() < 0) continue;
      // The id may have gone to another process since the look: the start
      // time, read after the pidfd pins the process, tells.
      if (start_time(pid) != started) continue;
      (void)pidfd_kill(pidfd.get());
      done.insert(pid);
      ended.push_back(std::move(pidfd));
      new_found = true;
    }
    if (!new_found) break;
  }
}

}  // namespace

void end_leftovers(const Marks& marks, std::vector<Fd>& ended) {
  end_found([&] { return find_leftovers(marks); }, ended);
}

void end_children_outside_our_group(pid_t spared, std::vector<Fd>& ended) {
  end_found([&] { return find_children_outside_our_group(spared); }, ended);
}

void reap_ended(std::vector<Fd>& ended) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<pollfd> watch;
  for (const auto& pidfd : ended) watch.push_back({pidfd.get(), POLLIN, 0});
  std::size_t exited = 0;
  while (exited < watch.size() && std::chrono::steady_clock::now() < until) {
    if (::poll(watch.data(), watch.size(), 50) < 0 && errno != EINTR) break;
    exited = 0;
    for (auto& w : watch) {
      if (w.revents != 0) w.fd = -1;  // exited: no need to look again
      exited += w.fd < 0;
    }
  }
  for (const auto& pidfd : ended) {
    siginfo_t info{};
    (void)::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
  }
  ended.clear();
}

}  // namespace corvala::runtime::tree
