/*
 * Reads a server's JSON-RPC messages. has_reply_id and reply_id let the client skip notifications
 * and replies to other requests. reply_outcome turns a matched reply into its result or an
 * McpClientError.
 */
#include "mcp/json_rpc_response.hpp"

#include <limits>

namespace corvala::mcp {

bool has_reply_id(const json::Value& message) { return message.is_object() && message.contains("id"); }

std::uint64_t reply_id(const json::Value& message) {
  if (!message.is_object()) return 0;
  auto it = message.find("id");
  if (it == message.end()) return 0;
  // An id of 7 reads as 7 whether it is stored signed or unsigned. Ids such as -3, 2.5 or "7" all
  // read as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

std::expected<json::Value, McpClientError> reply_outcome(json::Value&& reply) {
  // An `error` member takes precedence even when `result` is also present.
  if (auto error = reply.find("error"); error != reply.end()) {
    // These defaults stay when `error` is not an object or its members are missing or of another
    // type.
    std::int32_t code = -1;
    std::string message = "unknown error";
    if (error->is_object()) {
      if (auto c = error->find("code"); c != error->end()) {
        if (c->is_number_unsigned()) {
          // A code outside the int32 range keeps -1. For example, 3000000000 exceeds 2147483647
          // and stays -1, and so does -3000000000 in the signed branch.
          if (c->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            code = static_cast<std::int32_t>(c->get<std::uint64_t>());
        } else if (c->is_number_integer()) {
          auto v = c->get<std::int64_t>();
          if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
            code = static_cast<std::int32_t>(v);
        }
      }
      if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
    }
    return std::unexpected(McpClientError::json_rpc(code, std::move(message)));
  }
  auto result = reply.find("result");
  // Reached only when there is no `error` member, so a reply with neither member is reported as an
  // unexpected response.
  if (result == reply.end()) return std::unexpected(McpClientError::unexpected_response("response missing 'result' field"));
  return std::move(*result);
}

}  // namespace corvala::mcp
