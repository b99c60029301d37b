#pragma once
// Interactive screenshots: the capture tool's picture reaches the page as a
// PNG data URL with "screenshot:captured", a failure as "screenshot:error".
#include <expected>
#include <memory>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace corvala::desktop {

inline constexpr const char* kScreenshotTool = "screencapture";

// Starts `capture_screenshot` as a detached task on the runtime and returns
// at once; the task keeps its own reference to the application.
void spawn_capture(std::shared_ptr<shell::AppHandle> app);

// One capture: runs the tool on a new temporary file, reads and deletes the
// picture and emits the outcome to all windows (`take_screenshot`, then
// `report_screenshot`).
Task<void> capture_screenshot(std::shared_ptr<shell::AppHandle> app);

// What one capture yields: the picture as a PNG data URL, or the failure
// message. Emits nothing.
using ScreenshotOutcome = std::expected<std::string, std::string>;
Task<ScreenshotOutcome> take_screenshot();

// Hands an outcome to every window ("screenshot:captured" or
// "screenshot:error", a failure also as one line on standard error).
void report_screenshot(shell::AppHandle& app, ScreenshotOutcome outcome);

}  // namespace corvala::desktop
