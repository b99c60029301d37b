#pragma once
// Memory status, the low-memory warning and out-of-memory advice.
#include <cstdint>
#include <string_view>

#include "json/json.hpp"
#include "platform/host_memory.hpp"

namespace corvala::ollama {

struct MemoryStatus {
  std::uint64_t total_mb = 0;
  std::uint64_t used_mb = 0;
  std::uint64_t available_mb = 0;
  float usage_percent = 0;
};

MemoryStatus memory_status_of(const platform::MemoryFigures& figures);
MemoryStatus read_memory_status(platform::HostMemory& memory);

// `status` is what the answer shows; `latest` decides (a second snapshot).
json::Record memory_warning(const MemoryStatus& status, const MemoryStatus& latest);
json::Record oom_detection(std::string_view error_message);

json::Record to_record(const MemoryStatus& status);

// The shortest decimal that reads back as the same 32-bit value, as a JSON
// number with at least one digit after the point.
json::Record float_number(float value);

}  // namespace corvala::ollama
