#pragma once
// The fixed waits and bounds of one MCP server call; tests shorten them.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvala::mcp {

struct McpTimings {
  std::chrono::milliseconds start_pause{500};   // after the spawn, before the liveness check
  std::chrono::milliseconds reply_limit{30000}; // per request, counted once its line is written
  std::chrono::milliseconds write_limit{30000}; // for writing one request line
  std::chrono::milliseconds stop_pause{100};    // between the kill and the reaping wait
  std::size_t max_line_bytes = 16u << 20;       // one line read from a server
  // Test hook, none in the product: shown each line read from the server
  // before it is parsed; a test makes it throw, as a library might.
  std::function<void(std::string_view line)> on_line;
};

// "30s" for whole seconds, else "250ms".
std::string format_limit(std::chrono::milliseconds limit);

}  // namespace corvala::mcp
