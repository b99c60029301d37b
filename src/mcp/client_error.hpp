#pragma once
// The error of the MCP client and of the tool commands.
#include <cstdint>
#include <string>

#include "mcp/transport_error.hpp"

namespace corvala::mcp {

struct McpClientError {
  enum class Kind { Transport, JsonRpc, UnexpectedResponse, Serialization };
  Kind kind;
  TransportError transport{TransportError::Kind::Io, {}};  // Transport
  std::int32_t code = 0;                                  // JsonRpc
  std::string message;                                    // every other variant

  static McpClientError from(TransportError error) { return {Kind::Transport, std::move(error), 0, {}}; }
  static McpClientError json_rpc(std::int32_t code, std::string message) {
    return {Kind::JsonRpc, {TransportError::Kind::Io, {}}, code, std::move(message)};
  }
  static McpClientError unexpected_response(std::string message) {
    return {Kind::UnexpectedResponse, {TransportError::Kind::Io, {}}, 0, std::move(message)};
  }
  static McpClientError serialization(std::string message) {
    return {Kind::Serialization, {TransportError::Kind::Io, {}}, 0, std::move(message)};
  }

  std::string display() const;
};

std::string format_mcp_client_error(const McpClientError& error);

}  // namespace corvala::mcp
