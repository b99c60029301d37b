/*
 * Holds the updater's plain helpers: the user text for each UpdaterError kind, the platform key
 * this binary was built for, and the test that turns a fetched manifest into a Release.
 */
#include "lib/updater.hpp"

#include <fmt/format.h>

namespace corvala::lib {

// Each kind puts detail_ into its own sentence; for Status the detail is the status itself.
std::string UpdaterError::display() const {
  switch (kind_) {
    case Kind::NotConfigured: return fmt::format("the updater is not configured: {}", detail_);
    case Kind::BadEndpoint: return fmt::format("invalid updater endpoint: {}", detail_);
    case Kind::Fetch: return fmt::format("could not fetch the release manifest: {}", detail_);
    case Kind::Status: return fmt::format("the release manifest request failed with status {}", detail_);
    case Kind::Manifest: return fmt::format("could not read the release manifest: {}", detail_);
    case Kind::NoDownload: return fmt::format("the release manifest has no download for `{}`", detail_);
  }
  return detail_;
}

std::string_view current_platform() {
#if defined(__APPLE__)
#define CORVALA_OS "darwin"
#elif defined(_WIN32)
#define CORVALA_OS "windows"
#else
#define CORVALA_OS "linux"
#endif
#if defined(__x86_64__)
#define CORVALA_ARCH "x86_64"
#elif defined(__aarch64__)
#define CORVALA_ARCH "aarch64"
#elif defined(__i386__)
#define CORVALA_ARCH "i686"
#elif defined(__arm__)
#define CORVALA_ARCH "armv7"
#else
#define CORVALA_ARCH "unknown"
#endif
  // Adjacent literals join at compile time, so a Linux x86-64 build gives "linux-x86_64". The
  // manifest's platforms are looked up under this key.
  return CORVALA_OS "-" CORVALA_ARCH;
}

std::expected<std::optional<Release>, UpdaterError> newer_release(const UpdateManifest& manifest,
                                                                  const SemVer& current, std::string_view platform) {
  // Equal or lower precedence (manifest 1.2.0 against current 1.2.0) means no update: an empty
  // optional, not an error.
  if (compare_precedence(manifest.version, current) <= 0) return std::optional<Release>();
  // A release that cannot be installed here is no update for this machine.
  if (manifest.platforms.find(platform) == manifest.platforms.end()) {
    return std::unexpected(UpdaterError(UpdaterError::Kind::NoDownload, std::string(platform)));
  }
  return Release{manifest.version.text(), manifest.notes, manifest.pub_date};
}

}  // namespace corvala::lib
