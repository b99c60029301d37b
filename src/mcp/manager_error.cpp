/*
 * Formats an McpManagerError as its kind's prefix followed by the detail. For example,
 * ServerNotFound with detail "fs" reads "server not found: fs".
 */
#include "mcp/manager_error.hpp"

#include <fmt/format.h>

namespace corvala::mcp {

std::string McpManagerError::display() const {
  switch (kind) {
    case Kind::Io: return fmt::format("I/O error: {}", detail);
    case Kind::Serialization: return fmt::format("serialization error: {}", detail);
    case Kind::ServerNotFound: return fmt::format("server not found: {}", detail);
    case Kind::ServerAlreadyExists: return fmt::format("server already exists: {}", detail);
  }
  // Reached only for a kind value outside the four enumerators; the bare detail is returned.
  return detail;
}

}  // namespace corvala::mcp
