#pragma once
// The error of the server list and of the server commands.
#include <string>

namespace corvala::mcp {

struct McpManagerError {
  enum class Kind { Io, Serialization, ServerNotFound, ServerAlreadyExists };
  Kind kind;
  std::string detail;  // the inner message, or the id

  std::string display() const;
};

}  // namespace corvala::mcp
