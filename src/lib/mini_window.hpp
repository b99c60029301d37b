#pragma once
// The mini window: a small prompt window, created hidden at launch.
#include <expected>
#include <memory>
#include <string>

#include "shell/app_handle.hpp"

namespace corvala::lib {

inline constexpr const char* kMiniWindowLabel = "corvala-mini";

// Creates the mini window (hidden, centred) unless it exists; the error is the
// shell's window-creation text.
std::expected<void, std::string> create_mini_window(shell::AppHandle& app);

}  // namespace corvala::lib
