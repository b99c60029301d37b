#pragma once
#include <cstdint>
#include <span>

namespace corvala::app {

inline constexpr int kDefaultIconSize = 32;

// 32 by 32 pixels, 8-bit RGBA, 4,096 bytes.
std::span<const std::uint8_t> default_window_icon();

}  // namespace corvala::app
