#include "mcp/client_error.hpp"

#include <fmt/format.h>

namespace corvala::mcp {

std::string McpClientError::display() const {
  switch (kind) {
    case Kind::Transport: return fmt::format("transport error: {}", format_transport_error(transport));
    case Kind::JsonRpc: return fmt::format("JSON-RPC error (code {}): {}", code, message);
    case Kind::UnexpectedResponse: return fmt::format("unexpected response: {}", message);
    case Kind::Serialization: return fmt::format("serialization error: {}", message);
  }
  return message;
}

std::string format_mcp_client_error(const McpClientError& error) { return error.display(); }

}  // namespace corvala::mcp
