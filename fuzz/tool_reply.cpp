// A line a tool server writes back, taken the way the tool client takes it:
// parsed, matched by its id, split into result or error, and the result read as
// the answer to "initialize", "tools/list" or "tools/call".
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "json/parse.hpp"
#include "json/record_reader.hpp"
#include "mcp/json_rpc_response.hpp"
#include "mcp/server_capabilities.hpp"
#include "mcp/tool_records.hpp"
#include "text/utf8.hpp"

using namespace corvala;
using fuzz::check;

namespace {

void read_result(const json::Value& result) {
  (void)json::read_value(result, mcp::read_server_capabilities);
  if (auto tools = result.find("tools"); tools != result.end()) {
    if (auto list = mcp::take_tool_list(json::Value(*tools))) (void)mcp::tool_list_record(std::move(*list)).dump();
  }
  if (auto call = json::read_value(result, mcp::read_call_tool_result)) {
    (void)mcp::call_tool_result_record(*call).dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = fuzz::text_of(data, size);
  if (!text::is_valid_utf8(line)) return 0;  // refused by the transport before parsing
  auto message = json::parse(line);
  if (!message) return 0;
  if (!mcp::has_reply_id(*message)) return 0;  // a notification: skipped
  const auto id = mcp::reply_id(*message);
  check(id == 0 || (*message)["id"].is_number_integer(), "an id read from something other than an integer");
  auto outcome = mcp::reply_outcome(std::move(*message));
  if (!outcome) {
    (void)outcome.error().display();
    return 0;
  }
  read_result(*outcome);
  return 0;
}
