/*
 * Draws the per-launch key: it fills 16 bytes from getrandom and writes each byte as two
 * lower-case hex digits, giving 32 characters. Any failure other than an interrupted call ends the
 * draw with the system's error text and number.
 */
#include "shell/launch_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvala::shell {

std::expected<std::string, std::string> draw_launch_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
    }
    // getrandom may return fewer bytes than asked, so the loop carries on from where the last call
    // stopped.
    filled += static_cast<std::size_t>(n);
  }
  std::string key;
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

}  // namespace corvala::shell
