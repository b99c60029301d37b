/*
 * Finds where the app keeps its data on Linux: home is HOME or else the user database, the data
 * folder follows the XDG rules, and the app folder sits inside it. create_private_folders makes
 * every level of a path with owner-only mode, then checks that the path is a folder.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corvala::platform {
namespace {

std::optional<std::filesystem::path> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes is then the first size, doubled
  // after each ERANGE.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  return home_from_user_database();
}

std::expected<std::filesystem::path, std::string> data_dir() {
  // The XDG base-directory rules: a relative XDG_DATA_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::unexpected(
      std::string("unknown path: no data folder (neither XDG_DATA_HOME nor a home folder is known)"));
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto base = data_dir();
  if (!base) return std::unexpected(base.error());
  return *base / kAppIdentifier;
}

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    // A level that already exists is accepted with its mode left as it was; only new levels get
    // 0700, less the umask.
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return {errno, std::system_category()};
  }
  struct stat status;
  if (::stat(folder.c_str(), &status) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace corvala::platform
