#pragma once
// Shared pieces of the MCP integration tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mcp/server_config.hpp"
#include "mcp/timings.hpp"

namespace corvala::mcp::testing {

// Short waits so that each case runs in milliseconds.
McpTimings fast_timings();

McpServerConfig scripted(std::vector<std::string> steps, std::map<std::string, std::string> env = {});

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The pid a scripted server wrote with `pidfile:` (waits for the file).
pid_t read_pid(const std::filesystem::path& file);
// True once the process is gone, zombie included (waits up to 10 s).
bool process_gone(pid_t pid);
std::size_t open_descriptor_count();

}  // namespace corvala::mcp::testing
