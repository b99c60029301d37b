#pragma once
// Where one capture's picture is written: a new name in the temporary folder.
#include <filesystem>
#include <optional>
#include <string>

namespace corvala::desktop {

// "$TMPDIR" when set and not empty, else "/tmp".
std::filesystem::path temporary_directory();

// "corvala_screenshot_{pid}_{nanoseconds since the epoch}.png" in the
// temporary folder; the clock is read at each call, so captures never share a
// name unless named within the same nanosecond.
std::filesystem::path new_screenshot_path();

// The path as the capture tool receives it: the path itself when it is valid
// UTF-8, else "/dev/null" (the tool's picture is then lost and the capture
// fails when it opens the file).
std::string tool_path_argument(const std::filesystem::path& path);

}  // namespace corvala::desktop
