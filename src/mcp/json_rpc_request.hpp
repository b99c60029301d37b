#pragma once
// One request or notification line to an MCP server.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace corvala::mcp {

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::uint64_t id = 0;
  std::string method;
  std::optional<json::Value> params;  // absent: no `params` member at all
};

// A message that asks for no reply: no `id`.
struct JsonRpcNotification {
  std::string jsonrpc = "2.0";
  std::string method;
};

// Compact JSON, object members in ascending byte order, one line feed at the
// end. Fails only on text that is not UTF-8.
std::expected<std::string, std::string> request_line(const JsonRpcRequest& request);
std::expected<std::string, std::string> notification_line(const JsonRpcNotification& notification);

}  // namespace corvala::mcp
