#pragma once
#include <expected>
#include <string>

namespace corvala::shell {

// The per-launch key of the page channel: 16 bytes from the system's entropy
// source, as 32 hex digits.
std::expected<std::string, std::string> draw_launch_key();

}  // namespace corvala::shell
