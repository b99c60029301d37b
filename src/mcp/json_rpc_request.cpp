#include "mcp/json_rpc_request.hpp"

namespace corvala::mcp {

std::expected<std::string, std::string> request_line(const JsonRpcRequest& request) {
  json::Value line = json::Value::object();
  line["id"] = request.id;
  line["jsonrpc"] = request.jsonrpc;
  line["method"] = request.method;
  if (request.params) line["params"] = *request.params;
  try {
    std::string out;
    out.reserve(128);
    out = line.dump(-1, ' ', false, json::Value::error_handler_t::strict);
    out += '\n';
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace corvala::mcp
