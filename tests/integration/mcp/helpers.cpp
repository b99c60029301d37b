#include "helpers.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace corvala::mcp::testing {

// As the program does from its start: a write to a server that has gone must
// fail, not end the test process.
[[maybe_unused]] const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

namespace fs = std::filesystem;
using namespace std::chrono_literals;

McpTimings fast_timings() {
  McpTimings t;
  t.start_pause = 20ms;
  t.reply_limit = 10s;
  t.write_limit = 10s;
  t.stop_pause = 1ms;
  return t;
}

McpServerConfig scripted(std::vector<std::string> steps, std::map<std::string, std::string> env) {
  McpServerConfig c;
  c.id = "scripted";
  c.name = "Scripted";
  c.command = MCP_SCRIPTED_SERVER;
  c.args = std::move(steps);
  c.env = std::move(env);
  return c;
}

TempDir::TempDir() {
  std::string base = (fs::temp_directory_path() / "corvala-mcp-it-XXXXXX").string();
  path_ = ::mkdtemp(base.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace corvala::mcp::testing
