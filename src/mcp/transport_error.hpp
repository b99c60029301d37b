#pragma once
// The error of the stdio transport.
#include <string>

namespace corvala::mcp {

struct TransportError {
  enum class Kind { Spawn, ProcessExited, Io, Serialization };
  Kind kind;
  std::string detail;

  std::string display() const;
};

}  // namespace corvala::mcp
