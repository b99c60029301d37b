#include "ollama/memory_status.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include <fmt/format.h>

namespace corvala::ollama {

MemoryStatus memory_status_of(const platform::MemoryFigures& figures) {
  const std::uint64_t total = figures.total_bytes;
  const std::uint64_t available = figures.available_bytes;
  const std::uint64_t used = available > total ? 0 : total - available;
  MemoryStatus status;
  status.total_mb = total >> 20;
  status.used_mb = used >> 20;
  status.available_mb = available >> 20;
  status.usage_percent =
      total == 0 ? 0.0f : static_cast<float>(static_cast<double>(used) / static_cast<double>(total) * 100.0);
  return status;
}

MemoryStatus read_memory_status(platform::HostMemory& memory) { return memory_status_of(memory.read()); }

json::Record float_number(float value) {
  // The float's shortest form, read back as a double, is written by the JSON
  // writer in that same shortest form (".0" added to whole numbers).
  // from_chars, unlike strtod, does not depend on the locale's decimal point.
  char text[64];
  auto written = std::to_chars(std::begin(text), std::end(text), value);
  double wide = 0;
  std::from_chars(text, written.ptr, wide);
  return json::Record(wide);
}

json::Record to_record(const MemoryStatus& status) {
  json::Record r = json::Record::object();
  r["total_mb"] = status.total_mb;
  r["used_mb"] = status.used_mb;
  r["available_mb"] = status.available_mb;
  r["usage_percent"] = float_number(status.usage_percent);
  return r;
}

json::Record memory_warning(const MemoryStatus& status, const MemoryStatus& latest) {
  const std::uint64_t threshold = std::min<std::uint64_t>(latest.total_mb / 5, 2048);
  const bool low = latest.available_mb < threshold;
  json::Record r = json::Record::object();
  r["is_low"] = low;
  if (low) {
    r["message"] = fmt::format(
        "Low memory warning: Only {} MB available out of {} MB total ({:.1f}% used). Consider closing other "
        "applications or using a smaller model to avoid out-of-memory errors.",
        latest.available_mb, latest.total_mb, latest.usage_percent);
  } else {
    r["message"] = nullptr;
  }
  r["status"] = to_record(status);
  return r;
}

json::Record oom_detection(std::string_view error_message) {
  static constexpr std::string_view kPhrases[] = {"out of memory",          "oom",
                                                  "not enough memory",      "memory allocation failed",
                                                  "cannot allocate memory", "insufficient memory",
                                                  // the local server's own wording
                                                  "requires more system memory"};
  static constexpr std::string_view kSuggestions[] = {
      "Close other applications to free up memory",
      "Use a smaller model (e.g., switch from 13B to 7B parameters)",
      "Reduce the context length of your conversation",
      "Restart Ollama to release cached memory",
  };
  // Lower-casing ASCII letters only finds exactly what the full Unicode mapping
  // finds for these ASCII phrases: the only other characters whose lower case
  // holds one of their letters is U+0130 ('i' plus a combining dot, so never
  // followed by the next letter of a phrase) and the Kelvin sign ('k', in no phrase).
  std::string lower(error_message);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  const bool oom = std::ranges::any_of(kPhrases, [&](std::string_view p) { return lower.find(p) != std::string::npos; });
  json::Record r = json::Record::object();
  r["is_oom"] = oom;
  r["suggestions"] = json::Record::array();
  if (oom) {
    for (auto s : kSuggestions) r["suggestions"].push_back(s);
  }
  return r;
}

}  // namespace corvala::ollama
