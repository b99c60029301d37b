/*
 * Renders a transport error as a prefix chosen by its kind followed by its detail.
 */
#include "mcp/transport_error.hpp"

#include <fmt/format.h>

namespace corvala::mcp {

std::string TransportError::display() const {
  switch (kind) {
    case Kind::Spawn: return fmt::format("failed to spawn process: {}", detail);
    case Kind::ProcessExited: return fmt::format("process exited unexpectedly: {}", detail);
    case Kind::Io: return fmt::format("I/O error: {}", detail);
    case Kind::Serialization: return fmt::format("serialization error: {}", detail);
  }
  // Only a kind outside the four enumerators gets here; the detail is then shown bare.
  return detail;
}

}  // namespace corvala::mcp
