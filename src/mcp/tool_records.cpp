/*
 * Reads a server's tool list and tool call results from JSON values and writes both back as
 * records. Tool lists are read in two passes: read_tool_list_fields checks every element and keeps
 * each schema as a pointer into the input, and only after all succeed does take_tool_list move the
 * schemas out, so a bad element fails the call before the input is changed. Call results read each
 * content part with read_tool_result_content and then the is_error flag; the record writers emit
 * snake_case keys.
 */
#include "mcp/tool_records.hpp"

#include "runtime/try.hpp"

namespace corvala::mcp {
namespace {

using json::Presence;
using json::ReadError;

// Each enum indexes its field array by position; the two must keep the same order.
enum ToolField : std::size_t { kToolName, kToolDescription, kToolInputSchema };
constexpr json::FieldSpec kToolFields[] = {
    // Servers often leave the description out: it reads as the empty text.
    {"name"}, {"description", Presence::Defaulted}, {"input_schema", Presence::Required, "inputSchema"}};
constexpr json::RecordShape kTool{"McpTool", kToolFields};

enum ResultField : std::size_t { kResultContent, kResultIsError };
constexpr json::FieldSpec kResultFields[] = {{"content"}, {"is_error", Presence::Defaulted, "isError"}};
constexpr json::RecordShape kResult{"CallToolResult", kResultFields};

enum ContentField : std::size_t { kContentType, kContentText, kContentData, kContentMimeType };
constexpr json::FieldSpec kContentFields[] = {{"type"},
                                              {"text", Presence::Optional},
                                              {"data", Presence::Optional},
                                              {"mime_type", Presence::Optional, "mimeType"}};
constexpr json::RecordShape kContent{"ToolResultContent", kContentFields};

// A tool read but for its schema, which stays where it is in the value read.
struct ToolFields {
  std::string name;
  std::string description;
  // Points into the value that was read; valid only while that value lives and is not moved from.
  const json::Value* schema;
};

std::expected<ToolFields, ReadError> read_tool_fields(const json::Value& value, const json::ReadContext& context) {
  CORVALA_TRY(record, json::RecordReader::open(value, kTool, context));
  CORVALA_TRY(name, record.text(kToolName));
  CORVALA_TRY(description, record.optional_text(kToolDescription));
  CORVALA_TRY(schema, record.any(kToolInputSchema));
  return ToolFields{std::move(name), std::move(description).value_or(""), schema};
}

std::expected<std::vector<ToolFields>, ReadError> read_tool_list_fields(const json::Value& value,
                                                                        const json::ReadContext& context) {
  // A non-array value fails as a whole, and any failing element fails the whole list, with no
  // partial result.
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, json::kExpectSequence));
  std::vector<ToolFields> tools;
  tools.reserve(value.size());
  for (const auto& item : value) {
    CORVALA_TRY(tool, read_tool_fields(item, context));
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace

std::expected<std::vector<McpTool>, std::string> take_tool_list(json::Value&& value) {
  CORVALA_TRY(list, json::read_value(value, read_tool_list_fields));
  std::vector<McpTool> tools;
  tools.reserve(list.size());
  for (auto& fields : list) {
    // The schema lies inside `value`, which is ours to give up: moved, not copied.
    auto& schema = const_cast<json::Value&>(*fields.schema);
    tools.push_back({std::move(fields.name), std::move(fields.description), std::move(schema)});
  }
  return tools;
}

std::expected<ToolResultContent, ReadError> read_tool_result_content(const json::Value& value,
                                                                     const json::ReadContext& context) {
  CORVALA_TRY(record, json::RecordReader::open(value, kContent, context));
  CORVALA_TRY(type, record.text(kContentType));
  CORVALA_TRY(text, record.optional_text(kContentText));
  CORVALA_TRY(data, record.optional_text(kContentData));
  CORVALA_TRY(mime_type, record.optional_text(kContentMimeType));
  return ToolResultContent{std::move(type), std::move(text), std::move(data), std::move(mime_type)};
}

std::expected<CallToolResult, ReadError> read_call_tool_result(const json::Value& value,
                                                               const json::ReadContext& context) {
  CORVALA_TRY(record, json::RecordReader::open(value, kResult, context));
  CORVALA_TRY(content_value, record.any(kResultContent));
  // content is read before is_error, so a bad content part is the reported error even when
  // is_error is also bad.
  if (!content_value->is_array()) return std::unexpected(json::invalid_type(*content_value, json::kExpectSequence));
  CallToolResult result;
  // Parts are kept in input order; the first part that fails to read fails the whole result.
  for (const auto& item : *content_value) {
    CORVALA_TRY(part, read_tool_result_content(item, context));
    result.content.push_back(std::move(part));
  }
  CORVALA_TRY(is_error, record.boolean(kResultIsError, false));
  result.is_error = is_error;
  return result;
}

json::Record tool_list_record(std::vector<McpTool> tools) {
  json::Record list = json::Record::array();
  // Reserving the underlying array avoids regrowth while one record per tool is appended.
  list.get_ref<json::Record::array_t&>().reserve(tools.size());
  for (auto& tool : tools) {
    json::Record r = json::Record::object();
    r["name"] = std::move(tool.name);
    r["description"] = std::move(tool.description);
    r["input_schema"] = json::to_record(tool.input_schema);
    // Swapping with an empty Value releases each schema once it has been converted, rather than
    // when tools is destroyed at the end.
    json::Value().swap(tool.input_schema);  // freed as we go
    list.push_back(std::move(r));
  }
  return list;
}

json::Record call_tool_result_record(const CallToolResult& result) {
  json::Record r = json::Record::object();
  r["content"] = json::Record::array();
  for (const auto& part : result.content) {
    json::Record p = json::Record::object();
    p["type"] = part.type;
    // Absent optional fields are left out of the part record, while type and is_error are always
    // written.
    if (part.text) p["text"] = *part.text;
    if (part.data) p["data"] = *part.data;
    if (part.mime_type) p["mime_type"] = *part.mime_type;
    r["content"].push_back(std::move(p));
  }
  r["is_error"] = result.is_error;
  return r;
}

}  // namespace corvala::mcp
