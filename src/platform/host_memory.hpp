#pragma once
// The machine's physical memory: total and available bytes, read afresh on
// every call. A figure that cannot be read is 0.
#include <cstdint>

namespace corvala::platform {

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

class HostMemory {
 public:
  virtual ~HostMemory() = default;
  virtual MemoryFigures read() = 0;
};

// The operating system's statistics.
HostMemory& system_host_memory();

}  // namespace corvala::platform
