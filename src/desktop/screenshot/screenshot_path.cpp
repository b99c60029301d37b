#include "desktop/screenshot/screenshot_path.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace corvala::desktop {
namespace {

// The count of nanoseconds since the epoch in decimal, as its full-width
// (128-bit) value prints; 0 when the clock reads earlier than the epoch.
std::string nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return "0";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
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
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return temporary_directory() /
         fmt::format("corvala_screenshot_{}_{}.png", pid, nanoseconds_since_epoch());
}

std::string tool_path_argument(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text::is_valid_utf8(text)) return text;
  return "/dev/null";
}

}  // namespace corvala::desktop
