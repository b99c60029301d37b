#include "platform/paths.hpp"

#include <cstdlib>

namespace corvala::platform {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

std::expected<std::filesystem::path, std::string> data_dir() {
  // The XDG base-directory rules: a relative XDG_DATA_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::unexpected(std::string("unknown path: no data folder (neither XDG_DATA_HOME nor HOME is set)"));
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto base = data_dir();
  if (!base) return std::unexpected(base.error());
  return *base / kAppIdentifier;
}

}  // namespace corvala::platform
