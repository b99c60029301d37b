/*
 * Formats a millisecond limit for messages: 30000 gives "30s", 1500 gives "1500ms".
 */
#include "mcp/timings.hpp"

#include <fmt/format.h>

namespace corvala::mcp {

std::string format_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace corvala::mcp
