#pragma once
#include <string_view>

namespace corvala {

// Writes the message to standard error and aborts the whole process at once:
// no clean-up runs and no exit status is chosen.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace corvala
