#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvala::platform {

inline constexpr const char* kAppIdentifier = "ai.corvala.desktop";

// The user's home folder from HOME (unset or empty: none).
std::optional<std::filesystem::path> home_dir();

// The per-user data folder: $XDG_DATA_HOME (when absolute), else ~/.local/share.
std::expected<std::filesystem::path, std::string> data_dir();

// The application's own folder inside data_dir().
std::expected<std::filesystem::path, std::string> app_data_dir();

}  // namespace corvala::platform
