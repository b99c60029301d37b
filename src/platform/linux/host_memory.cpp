#include "platform/host_memory.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace corvala::platform {
namespace {

// "<Key>:   <value> kB" in bytes; 0 when absent or unreadable, the largest
// value when the product overflows.
std::uint64_t kibibytes_to_bytes(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::uint64_t kib = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
  if (ec != std::errc()) return 0;
  if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::numeric_limits<std::uint64_t>::max();
  return kib * 1024;
}

// On Linux, total memory is `MemTotal` and available memory `MemAvailable` of
// /proc/meminfo: the kernel's own estimate of what can be given to new work
// without swapping (free pages plus reclaimable cache), the counterpart of
// free + inactive + purgeable - compressed pages elsewhere.
class LinuxHostMemory final : public HostMemory {
 public:
  MemoryFigures read() override {
    MemoryFigures figures;
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
      std::string_view view = line;
      if (view.starts_with("MemTotal:")) figures.total_bytes = kibibytes_to_bytes(view.substr(9));
      if (view.starts_with("MemAvailable:")) figures.available_bytes = kibibytes_to_bytes(view.substr(13));
    }
    return figures;
  }
};

}  // namespace

HostMemory& system_host_memory() {
  static LinuxHostMemory memory;
  return memory;
}

}  // namespace corvala::platform
