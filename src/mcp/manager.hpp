#pragma once
// The configured servers in memory, mirrored in "mcp_servers.json".
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/manager_error.hpp"
#include "mcp/server_config.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace corvala::shell {
class AppHandle;
}

namespace corvala::mcp {

inline constexpr const char* kServerListFile = "mcp_servers.json";

class McpManager {
 public:
  McpManager(std::filesystem::path config_path, std::vector<McpServerConfig> servers)
      : config_path(std::move(config_path)), servers(std::move(servers)) {}

  const std::filesystem::path config_path;
  // Insertion order; touched only while `lock` is held.
  runtime::AsyncMutex lock;
  std::vector<McpServerConfig> servers;
};

// Writes the whole list under the lock. The file is replaced whole (a new file
// in the same folder, flushed to disk, renamed over the old one), so a failed
// or interrupted save leaves the previous file intact; a symbolic link is saved
// through (the file it leads to is replaced). Mode 0600: `env` may hold tokens.
Task<std::expected<void, McpManagerError>> save_servers(McpManager& manager);

// A copy of the first record with that id.
Task<std::expected<McpServerConfig, McpManagerError>> find_server(McpManager& manager, std::string id);

// Where the list lives: the application data folder, or (no home folder known)
// HOME as text, else "/tmp", joined with ".corvala".
std::filesystem::path config_folder(const std::expected<std::filesystem::path, std::string>& app_data_dir,
                                    const char* home_env);

// Steps of the loading task: make the folder (0700), remove the temporary
// files of saves that were cut short, read the file if there is one.
Task<std::expected<std::shared_ptr<McpManager>, McpManagerError>> load_manager(std::filesystem::path folder);

}  // namespace corvala::mcp
