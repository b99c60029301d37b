#pragma once
// The error of the MCP client and of the tool commands: one of four causes,
// each holding only what its text needs.
#include <cstdint>
#include <string>
#include <variant>

#include "mcp/transport_error.hpp"

namespace corvala::mcp {

struct McpClientError {
  struct JsonRpc {
    std::int32_t code;
    std::string message;
  };
  struct UnexpectedResponse {
    std::string message;
  };
  struct Serialization {
    std::string message;
  };
  using Cause = std::variant<TransportError, JsonRpc, UnexpectedResponse, Serialization>;

  Cause cause;

  static McpClientError from(TransportError error) { return {std::move(error)}; }
  static McpClientError json_rpc(std::int32_t code, std::string message) {
    return {JsonRpc{code, std::move(message)}};
  }
  static McpClientError unexpected_response(std::string message) {
    return {UnexpectedResponse{std::move(message)}};
  }
  static McpClientError serialization(std::string message) { return {Serialization{std::move(message)}}; }

  std::string display() const;
};

}  // namespace corvala::mcp
