#pragma once
// MCP server and tool commands, and the loading of the server list.
#include <memory>
#include <string>

#include "json/json.hpp"
#include "mcp/timings.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::mcp {

class McpManager;

using shell::CommandResult;

Task<CommandResult> list_mcp_servers(std::shared_ptr<McpManager> manager);
// `config` is the raw argument: reading it as a record is part of the argument stage.
Task<CommandResult> register_mcp_server(std::shared_ptr<McpManager> manager, json::Value config);
Task<CommandResult> remove_mcp_server(std::shared_ptr<McpManager> manager, std::string server_id);
Task<CommandResult> list_mcp_tools(std::shared_ptr<McpManager> manager, std::string server_id);
Task<CommandResult> call_mcp_tool(std::shared_ptr<McpManager> manager, std::string server_id, std::string tool_name,
                                  json::Value arguments);

// The same two with the waits and bounds given (tests shorten them).
Task<CommandResult> list_mcp_tools(std::shared_ptr<McpManager> manager, std::string server_id, McpTimings timings);
Task<CommandResult> call_mcp_tool(std::shared_ptr<McpManager> manager, std::string server_id, std::string tool_name,
                                  json::Value arguments, McpTimings timings);

// Loads "mcp_servers.json" and installs the manager as managed state; on
// failure prints "[mcp] failed to init server manager: {}".
Task<void> init_mcp_manager(std::shared_ptr<shell::AppHandle> app);

}  // namespace corvala::mcp
