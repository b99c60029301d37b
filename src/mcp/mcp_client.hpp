#pragma once
// JSON-RPC 2.0 to one MCP server over one stdio transport, for one command call.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "mcp/client_error.hpp"
#include "mcp/server_capabilities.hpp"
#include "mcp/server_config.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/timings.hpp"
#include "mcp/tool_records.hpp"
#include "runtime/task.hpp"

namespace corvala::mcp {

class McpClient {
 public:
  explicit McpClient(const McpServerConfig& config, McpTimings timings = {});

  // Starts the server, performs "initialize" and sends "notifications/initialized".
  Task<std::expected<ServerCapabilities, McpClientError>> connect_server();
  // One request; its reply's `result`. The reply limit starts once the line is written.
  Task<std::expected<json::Value, McpClientError>> send_request(std::string method,
                                                                std::optional<json::Value> params);
  Task<void> close_server();

  Task<std::expected<std::vector<McpTool>, McpClientError>> list_tools();
  Task<std::expected<CallToolResult, McpClientError>> call_tool(std::string tool_name, json::Value arguments);

  StdioTransport& transport() { return transport_; }

 private:
  Task<std::expected<json::Value, McpClientError>> await_reply(std::uint64_t id);

  StdioTransport transport_;
  std::atomic<std::uint64_t> next_id_{1};
  McpTimings timings_;
};

}  // namespace corvala::mcp
