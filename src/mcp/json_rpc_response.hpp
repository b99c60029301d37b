#pragma once
// How a server's reply is looked at: only `id`, `error` and `result` of an object.
#include <cstdint>
#include <expected>

#include "json/json.hpp"
#include "mcp/client_error.hpp"

namespace corvala::mcp {

// A value without an `id` member (a notification, a non-object) is no reply.
bool has_reply_id(const json::Value& message);

// The id as a non-negative 64-bit integer; anything else reads as 0, which
// never matches a request id.
std::uint64_t reply_id(const json::Value& message);

// The reply's outcome: its `result`, moved out of the reply (which the caller
// gives up), or the JSON-RPC error, or the missing-result error.
std::expected<json::Value, McpClientError> reply_outcome(json::Value&& reply);

}  // namespace corvala::mcp
