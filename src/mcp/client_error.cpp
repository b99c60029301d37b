/*
 * Renders an McpClientError as text by visiting its cause with an overload set, one prefix per
 * alternative. A transport cause adds TransportError's own display after its prefix.
 */
#include "mcp/client_error.hpp"

#include <fmt/format.h>

namespace corvala::mcp {
namespace {

struct Display {
  std::string operator()(const TransportError& e) const { return fmt::format("transport error: {}", e.display()); }
  std::string operator()(const McpClientError::JsonRpc& e) const {
    // For example, code -1 with "unknown error" (reply_outcome's defaults) reads "JSON-RPC error
    // (code -1): unknown error".
    return fmt::format("JSON-RPC error (code {}): {}", e.code, e.message);
  }
  std::string operator()(const McpClientError::UnexpectedResponse& e) const {
    return fmt::format("unexpected response: {}", e.message);
  }
  std::string operator()(const McpClientError::Serialization& e) const {
    return fmt::format("serialization error: {}", e.message);
  }
};

}  // namespace

std::string McpClientError::display() const { return std::visit(Display{}, cause); }

}  // namespace corvala::mcp
