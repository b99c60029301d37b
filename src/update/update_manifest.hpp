#pragma once
// The release manifest that the update endpoint serves:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-03-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/release_date.hpp"
#include "update/semver.hpp"

namespace corvala::update {

struct PlatformDownload {
  std::string url;
  std::string signature;  // minisign signature of the download, base64
};

struct UpdateManifest {
  std::string version_text;  // as given, a leading "v" included
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> pub_date;
  std::map<std::string, PlatformDownload, std::less<>> platforms;  // by "{os}-{arch}"
};

// The reader's messages end with their position in `text`.
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text);

}  // namespace corvala::update
