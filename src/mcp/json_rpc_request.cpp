/*
 * Serialises a JSON-RPC request or notification as one newline-terminated line for an MCP server.
 * Each builds a json::Value object from its fields and dumps it compactly.
 */
#include "mcp/json_rpc_request.hpp"

namespace corvala::mcp {

namespace {

std::expected<std::string, std::string> line_of(const json::Value& message) {
  try {
    // An indent of -1 writes a single line with no spaces. The strict handler throws on text that
    // is not UTF-8, and that exception becomes the error text.
    std::string out = message.dump(-1, ' ', false, json::Value::error_handler_t::strict);
    out += '\n';
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::string, std::string> request_line(const JsonRpcRequest& request) {
  json::Value line = json::Value::object();
  line["id"] = request.id;
  line["jsonrpc"] = request.jsonrpc;
  line["method"] = request.method;
  // Absent params leave no `params` member, rather than writing null.
  if (request.params) line["params"] = *request.params;
  return line_of(line);
}

std::expected<std::string, std::string> notification_line(const JsonRpcNotification& notification) {
  json::Value line = json::Value::object();
  line["jsonrpc"] = notification.jsonrpc;
  line["method"] = notification.method;
  return line_of(line);
}

}  // namespace corvala::mcp
