/*
 * Reads MCP server configurations from JSON and writes them back. Reading starts at
 * read_server_list, which parses the whole text and requires an array, and goes through
 * read_mcp_server_config for each element, with read_args and read_env for the two container
 * fields; the first bad element fails the whole list. Writing goes the other way:
 * server_list_record builds one record per config with server_config_record, and
 * pretty_server_list dumps that list as text.
 */
#include "mcp/server_config.hpp"

#include "runtime/try.hpp"

namespace corvala::mcp {
namespace {

using json::Presence;
using json::ReadError;

// These values index kFields by position, so the enum and the array must keep the same order.
enum Field : std::size_t { kId, kName, kDescription, kTransportType, kCommand, kArgs, kEnv, kEnabled, kServerType };

constexpr json::FieldSpec kFields[] = {
    {"id"},
    {"name"},
    {"description", Presence::Optional},
    {"transport_type", Presence::Defaulted},
    {"command"},
    {"args", Presence::Defaulted},
    {"env", Presence::Defaulted},
    {"enabled", Presence::Defaulted},
    {"server_type", Presence::Defaulted},
};
constexpr json::RecordShape kShape{"McpServerConfig", kFields};

std::expected<std::vector<std::string>, ReadError> read_args(const json::Value* value) {
  std::vector<std::string> out;
  // A missing key reads as no arguments rather than as an error.
  if (!value) return out;
  if (!value->is_array()) return std::unexpected(json::invalid_type(*value, json::kExpectSequence));
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(json::invalid_type(item, json::kExpectString));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<std::map<std::string, std::string>, ReadError> read_env(const json::Value* value) {
  std::map<std::string, std::string> out;
  if (!value) return out;
  if (!value->is_object()) return std::unexpected(json::invalid_type(*value, json::kExpectMap));
  // Keys land in a std::map, so the result, and any record later written from it, is ordered by
  // key rather than by the input's order.
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string()) return std::unexpected(json::invalid_type(item, json::kExpectString));
    out[key] = item.get<std::string>();
  }
  return out;
}

}  // namespace

std::string default_transport_type() { return "stdio"; }
std::string default_server_type() { return "local"; }

std::expected<McpServerConfig, ReadError> read_mcp_server_config(const json::Value& value,
                                                                 const json::ReadContext& context) {
  CORVALA_TRY(record, json::RecordReader::open(value, kShape, context));
  // Every field is read before any is stored, so a failure part way returns only the error and no
  // half-filled config.
  McpServerConfig c;
  CORVALA_TRY(id, record.text(kId));
  CORVALA_TRY(name, record.text(kName));
  CORVALA_TRY(description, record.optional_text(kDescription));
  CORVALA_TRY(transport_type, record.optional_text(kTransportType));
  CORVALA_TRY(command, record.text(kCommand));
  CORVALA_TRY(args_value, record.any(kArgs));
  CORVALA_TRY(args, read_args(args_value));
  CORVALA_TRY(env_value, record.any(kEnv));
  CORVALA_TRY(env, read_env(env_value));
  // An absent enabled reads as true; an absent transport_type or server_type takes "stdio" or
  // "local" below.
  CORVALA_TRY(enabled, record.boolean(kEnabled, true));
  CORVALA_TRY(server_type, record.optional_text(kServerType));
  c.id = std::move(id);
  c.name = std::move(name);
  c.description = std::move(description);
  c.transport_type = transport_type.value_or(default_transport_type());
  c.command = std::move(command);
  c.args = std::move(args);
  c.env = std::move(env);
  c.enabled = enabled;
  c.server_type = server_type.value_or(default_server_type());
  return c;
}

std::expected<std::vector<McpServerConfig>, std::string> read_server_list(std::string_view text) {
  return json::read_text(text, [](const json::Value& v, const json::ReadContext& context)
                                   -> std::expected<std::vector<McpServerConfig>, ReadError> {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, json::kExpectSequence));
    std::vector<McpServerConfig> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      CORVALA_TRY(config, read_mcp_server_config(item, context));
      out.push_back(std::move(config));
    }
    return out;
  });
}

McpServerConfig clone_server_config(const McpServerConfig& config) { return config; }

json::Record server_config_record(const McpServerConfig& c) {
  json::Record r = json::Record::object();
  r["id"] = c.id;
  r["name"] = c.name;
  if (c.description) r["description"] = *c.description;
  r["transport_type"] = c.transport_type;
  r["command"] = c.command;
  // args and env are always written, as an empty array or object when there are none, unlike
  // description.
  r["args"] = json::Record::array();
  for (const auto& a : c.args) r["args"].push_back(a);
  r["env"] = json::Record::object();
  for (const auto& [k, v] : c.env) r["env"][k] = v;
  r["enabled"] = c.enabled;
  r["server_type"] = c.server_type;
  return r;
}

json::Record server_list_record(const std::vector<McpServerConfig>& servers) {
  json::Record list = json::Record::array();
  for (const auto& s : servers) list.push_back(server_config_record(s));
  return list;
}

std::expected<std::string, std::string> pretty_server_list(const std::vector<McpServerConfig>& servers) {
  try {
    // Indent of two spaces, non-ASCII kept as is, and the strict handler, which makes invalid
    // UTF-8 throw; the catch turns that exception into the error text.
    return server_list_record(servers).dump(2, ' ', false, json::Record::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace corvala::mcp
