/*
 * Plain records of the capability flags a server reports, each flag false unless the server set
 * it.
 */
#pragma once
// What the client reads from the result of "initialize".
#include <array>
#include <expected>
#include <optional>

#include "json/json.hpp"
#include "json/record_reader.hpp"

namespace corvala::mcp {

struct ToolsCapability {
  bool list_changed = false;
};
struct ResourcesCapability {
  bool subscribe = false;
  bool list_changed = false;
};
struct PromptsCapability {
  bool list_changed = false;
};

// Each member is empty when its key was absent or null in the value read.
struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
  std::optional<ResourcesCapability> resources;
  std::optional<PromptsCapability> prompts;
};

std::expected<ServerCapabilities, json::ReadError> read_server_capabilities(const json::Value& value,
                                                                             const json::ReadContext& context);

}  // namespace corvala::mcp
