#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace corvala::platform {

inline constexpr const char* kAppIdentifier = "ai.corvala.desktop";

// The user's home folder: HOME, or when HOME is unset or empty the user
// database's entry for our user; none when neither names one.
std::optional<std::filesystem::path> home_dir();

// The per-user data folder: $XDG_DATA_HOME (when absolute), else ~/.local/share.
std::expected<std::filesystem::path, std::string> data_dir();

// The application's own folder inside data_dir().
std::expected<std::filesystem::path, std::string> app_data_dir();

// Creates `folder` and every missing parent with mode 0700 (whatever the
// umask allows beyond that); folders that exist are left as they are.
std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace corvala::platform
