#include "mcp/commands.hpp"

#include "shell/not_available.hpp"

namespace corvala::mcp {

using shell::not_available;

Task<CommandResult> list_mcp_servers(std::shared_ptr<McpManager>) {
  co_return std::unexpected(not_available("list_mcp_servers"));
}
Task<CommandResult> register_mcp_server(std::shared_ptr<McpManager>, json::Value) {
  co_return std::unexpected(not_available("register_mcp_server"));
}
Task<CommandResult> remove_mcp_server(std::shared_ptr<McpManager>, std::string) {
  co_return std::unexpected(not_available("remove_mcp_server"));
}
Task<CommandResult> list_mcp_tools(std::shared_ptr<McpManager>, std::string) {
  co_return std::unexpected(not_available("list_mcp_tools"));
}
Task<CommandResult> call_mcp_tool(std::shared_ptr<McpManager>, std::string, std::string, json::Value) {
  co_return std::unexpected(not_available("call_mcp_tool"));
}

// Until the server list exists, nothing is installed and the MCP commands
// answer the not-managed text.
Task<void> init_mcp_manager(std::shared_ptr<shell::AppHandle>) { co_return; }

}  // namespace corvala::mcp
