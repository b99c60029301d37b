#pragma once
// One configured MCP server, as the page and "mcp_servers.json" give it.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "json/record_reader.hpp"

namespace corvala::mcp {

struct McpServerConfig {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string transport_type = "stdio";
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool enabled = true;
  std::string server_type = "local";

  bool operator==(const McpServerConfig&) const = default;
};

std::string default_transport_type();
std::string default_server_type();

// The record reader: snake_case keys only, unknown keys skipped, the
// positional form (five to nine values) accepted.
std::expected<McpServerConfig, json::ReadError> read_mcp_server_config(const json::Value& value,
                                                                       const json::ReadContext& context);

// The whole text of "mcp_servers.json": one array of records, nothing after it.
std::expected<std::vector<McpServerConfig>, std::string> read_server_list(std::string_view text);

McpServerConfig clone_server_config(const McpServerConfig& config);

// Keys in field order; `description` left out when there is none.
json::Record server_config_record(const McpServerConfig& config);
json::Record server_list_record(const std::vector<McpServerConfig>& servers);

// The file's pretty form (two-space indent, no final line break). Fails only
// on text that is not UTF-8.
std::expected<std::string, std::string> pretty_server_list(const std::vector<McpServerConfig>& servers);

}  // namespace corvala::mcp
