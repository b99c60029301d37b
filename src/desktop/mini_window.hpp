#pragma once
// The mini window: a small prompt window, created hidden at launch, found again
// by its label whenever it is needed.
#include <expected>
#include <optional>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace corvala::desktop {

inline constexpr const char* kMiniWindowLabel = "corvala-mini";

// The settings the mini window is created with: 500 by 400 (at least 380 by
// 280), hidden, centred, showing the page's prompt-only variant.
shell::WindowSettings mini_window_settings();

// Each of these waits for the window operations it asks for; the application
// must outlive the task (callers await it at once).

// The label of the mini window when the application has it, else nothing.
Task<std::optional<std::string>> get_mini_window(shell::AppHandle& app);

// Creates the mini window (hidden, centred) unless it exists; the error is the
// shell's window-creation text.
Task<std::expected<void, std::string>> create_mini_window(shell::AppHandle& app);

// Shows a hidden mini window (focused, centred) and hides a shown one; creates
// it first when it does not exist. Failures of the window operations are
// ignored; a failed creation is written to standard error.
Task<void> toggle_mini_window(shell::AppHandle& app);

// The toggle's showing half, whatever the window's state: shows it focused and
// centred, or creates it first and shows it focused (it was created centred).
Task<void> show_mini_window(shell::AppHandle& app);

// Whether the mini window exists and is on the screen; a window that cannot
// say counts as hidden, as for the toggle.
Task<bool> mini_window_shown(shell::AppHandle& app);

}  // namespace corvala::desktop
