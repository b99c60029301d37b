#pragma once
// The self-updater, as far as this application uses it: from its settings,
// check the release manifest for a release newer than the running version.
// Nothing is downloaded or installed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "update/release_date.hpp"
#include "update/semver.hpp"
#include "update/update_manifest.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace corvala::update {

class UpdaterError {
 public:
  enum class Kind { NotConfigured, BadEndpoint, Fetch, Status, Manifest, NoDownload };

  UpdaterError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string detail_;
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
};

// "{os}-{arch}" of this build, as the manifest's `platforms` names it.
std::string_view current_platform();

// The manifest's release when it is newer than `current` and has a download
// for `platform`; none when it is not newer.
std::expected<std::optional<Release>, UpdaterError> newer_release(const UpdateManifest& manifest,
                                                                  const SemanticVersion& current, std::string_view platform);

struct Updater {
  std::string endpoint;  // the release manifest's URL
  SemanticVersion current;
};

// An updater for the first endpoint of the settings.
std::expected<Updater, UpdaterError> build_updater(const std::optional<shell::UpdaterSettings>& settings,
                                                   std::string_view current_version);

// The updater's own limits: the whole fetch, and the manifest's size.
inline constexpr std::chrono::seconds kManifestTimeLimit{30};
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The product asking, as its requests name it ("package/version").
struct Product {
  std::string_view package_name;
  std::string_view version;
};

// Fetches the release manifest at `endpoint` and answers its release when it
// is newer than `current`.
Task<std::expected<std::optional<Release>, UpdaterError>> check_for_release(std::string endpoint, SemanticVersion current,
                                                                            Product product,
                                                                            http::ClientOptions options);

}  // namespace corvala::update
