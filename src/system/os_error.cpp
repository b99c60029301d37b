#include "system/os_error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace corvala::system {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

}  // namespace corvala::system
