#pragma once
// Reading the picture the capture tool wrote, and removing it.
#include <expected>
#include <filesystem>
#include <string>

namespace corvala::desktop {

// The whole file, which is then deleted; on failure the message the page
// receives ("failed to open screenshot: {}" or "failed to read screenshot: {}")
// and the file stays where it is.
std::expected<std::string, std::string> take_screenshot_file(const std::filesystem::path& path);

// Deletes the file, ignoring any failure (it may never have been written).
void discard_screenshot_file(const std::filesystem::path& path);

}  // namespace corvala::desktop
