/*
 * Builds the screenshot file path. The path sits in TMPDIR when that is set and non-empty, and in
 * /tmp otherwise. The name is made unique by the process id and a nanosecond clock reading. Before
 * a path is passed to the capture tool, it is checked as strict UTF-8.
 */
#include "system/screenshot_path.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace corvala::system {
namespace {

// The count of nanoseconds since the epoch in decimal, as its full-width
// (128-bit) value prints; 0 when the clock reads earlier than the epoch.
std::string nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return "0";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  // Under one second the nanoseconds print alone. Otherwise they are padded to nine digits after
  // the seconds, so 1 s and 5 ns print as "1000000005".
  if (seconds.count() == 0) return fmt::format("{}", rest);
  return fmt::format("{}{:09}", seconds.count(), rest);
}

}  // namespace

std::filesystem::path temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

std::filesystem::path new_screenshot_path() {
  // The process id keeps two instances that read the same nanosecond from choosing the same name.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return temporary_directory() /
         fmt::format("corvala_screenshot_{}_{}.png", pid, nanoseconds_since_epoch());
}

std::string tool_path_argument(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A path that is not well-formed UTF-8 is replaced by "/dev/null" rather than passed on as it
  // is.
  if (is_valid_utf8(text)) return text;
  return "/dev/null";
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A multi-byte sequence cut off by the end of the text is ill-formed.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // The table is indexed by sequence length. Overlong forms are rejected ("C0 80" decodes to 0,
    // below 0x80), as are surrogates and anything past U+10FFFF.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace corvala::system
