#pragma once
// The records of the tool operations: what a server offers and what a call gives.
// Read under the protocol's member names (`inputSchema`, `isError`,
// `mimeType`) or their snake_case forms; answered in snake_case.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/record_reader.hpp"

namespace corvala::mcp {

struct McpTool {
  std::string name;
  std::string description;
  json::Value input_schema;  // passed through untouched, null included
};

struct ToolResultContent {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> data;
  std::optional<std::string> mime_type;
};

struct CallToolResult {
  std::vector<ToolResultContent> content;
  bool is_error = false;
};

// Reads a tool list the caller gives up: each schema is moved out of it
// instead of copied. The error is the reader's message.
std::expected<std::vector<McpTool>, std::string> take_tool_list(json::Value&& value);
std::expected<ToolResultContent, json::ReadError> read_tool_result_content(const json::Value& value,
                                                                           const json::ReadContext& context);
std::expected<CallToolResult, json::ReadError> read_call_tool_result(const json::Value& value,
                                                                     const json::ReadContext& context);

// Each schema is converted tree to tree (members stay in name order).
json::Record tool_list_record(std::vector<McpTool> tools);
json::Record call_tool_result_record(const CallToolResult& result);

}  // namespace corvala::mcp
