/*
 * Drives one MCP server over its transport as a JSON-RPC client. connect_server must come first:
 * it starts the process, sends initialize, then sends the initialized notification. list_tools and
 * call_tool go through send_request, which numbers each request from next_id_, writes it, and
 * waits for the reply with that id within timings_.reply_limit. close_server stops the process.
 */
#include "mcp/mcp_client.hpp"

#include <fmt/format.h>

#include "mcp/json_rpc_response.hpp"
#include "runtime/race.hpp"
#include "runtime/try.hpp"

namespace corvala::mcp {
namespace {

constexpr const char* kClientName = "corvala-desktop";
constexpr const char* kClientVersion = "0.2.0";
constexpr const char* kProtocolVersion = "2024-11-05";

}  // namespace

McpClient::McpClient(const McpServerConfig& config, McpTimings timings)
    : transport_(config.command, config.args, config.env, timings), timings_(timings) {}

// Messages without an id, or with another id, are discarded rather than queued. A read error, or
// the end of the stream, ends the wait.
Task<std::expected<json::Value, McpClientError>> McpClient::await_reply(std::uint64_t id) {
  while (true) {
    auto message = co_await transport_.read_message();
    if (!message) co_return std::unexpected(McpClientError::from(std::move(message.error())));
    // An empty message from read_message is taken as the stream closing before the reply arrived.
    if (!*message) co_return std::unexpected(McpClientError::unexpected_response("connection closed before response"));
    json::Value& value = **message;
    if (!has_reply_id(value)) continue;  // a notification
    if (reply_id(value) != id) continue;  // not ours
    co_return reply_outcome(std::move(value));
  }
}

Task<std::expected<json::Value, McpClientError>> McpClient::send_request(std::string method,
                                                                         std::optional<json::Value> params) {
  // Each call takes the next id from next_id_, so no two requests from one client share an id.
  const std::uint64_t id = next_id_.fetch_add(1);
  JsonRpcRequest request{"2.0", id, std::move(method), std::move(params)};
  auto written = co_await transport_.write_message(request);
  if (!written) co_return std::unexpected(McpClientError::from(std::move(written.error())));

  // When the limit passes before await_reply finishes, the empty result is reported as a timeout
  // naming the limit.
  auto reply = co_await runtime::with_deadline(timings_.reply_limit, await_reply(id));
  if (!reply) {
    co_return std::unexpected(McpClientError::unexpected_response(
        fmt::format("request timed out after {}", format_limit(timings_.reply_limit))));
  }
  co_return std::move(*reply);
}

Task<std::expected<ServerCapabilities, McpClientError>> McpClient::connect_server() {
  auto started = co_await transport_.start_process();
  if (!started) co_return std::unexpected(McpClientError::from(std::move(started.error())));

  json::Value params = {
      {"capabilities", json::Value::object()},
      {"clientInfo", {{"name", kClientName}, {"version", kClientVersion}}},
      {"protocolVersion", kProtocolVersion},
  };
  CORVALA_CO_TRY(result, co_await send_request("initialize", std::move(params)));
  // The initialize result must read as ServerCapabilities; otherwise connecting fails, and the
  // initialized notification is never sent.
  auto caps = json::read_value(result, read_server_capabilities);
  if (!caps) {
    co_return std::unexpected(
        McpClientError::unexpected_response(fmt::format("invalid initialize response: {}", caps.error())));
  }
  // The last step of the protocol's handshake: servers may refuse every
  // request made before it.
  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  const JsonRpcNotification notification{"2.0", "notifications/initialized"};
  // A failed write of the notification fails the connection, even though the capabilities were
  // already read.
  auto initialized = co_await transport_.write_message(notification);
  if (!initialized) co_return std::unexpected(McpClientError::from(std::move(initialized.error())));
  co_return std::move(*caps);
}

Task<void> McpClient::close_server() { co_await transport_.stop_process(); }

Task<std::expected<std::vector<McpTool>, McpClientError>> McpClient::list_tools() {
  CORVALA_CO_TRY(result, co_await send_request("tools/list", std::nullopt));
  auto tools = result.find("tools");  // end() for a result that is not an object
  if (tools == result.end()) {
    co_return std::unexpected(McpClientError::unexpected_response("tools/list response missing 'tools' field"));
  }
  // A `tools` value that take_tool_list cannot read is reported as a serialization error, not as
  // an unexpected response.
  auto list = take_tool_list(std::move(*tools));
  if (!list) co_return std::unexpected(McpClientError::serialization(std::move(list.error())));
  co_return std::move(*list);
}

Task<std::expected<CallToolResult, McpClientError>> McpClient::call_tool(std::string tool_name,
                                                                         json::Value arguments) {
  json::Value params = json::Value::object();
  params["arguments"] = std::move(arguments);
  params["name"] = std::move(tool_name);
  CORVALA_CO_TRY(result, co_await send_request("tools/call", std::move(params)));
  // The tool's result must read as a CallToolResult; a reply that does not is an unexpected
  // response quoting the reader's error.
  auto call = json::read_value(result, read_call_tool_result);
  if (!call) {
    co_return std::unexpected(
        McpClientError::unexpected_response(fmt::format("invalid tools/call response: {}", call.error())));
  }
  co_return std::move(*call);
}

}  // namespace corvala::mcp
