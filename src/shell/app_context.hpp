#pragma once
// The compiled-in context the window shell is built from.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "shell/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace corvala::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
  auto operator<=>(const SemVer&) const = default;
};

struct DevServer {
  std::string scheme, host;
  std::uint16_t port = 0;
  std::string path;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string package_name;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings main_window;
  std::string content_security_policy;
  DevServer dev_server;        // development builds only
  std::string frontend_dist;   // development builds only
  std::vector<std::string> bundle_icons;
  json::Record plugins;        // {"updater": {"endpoints": [...], "pubkey": "..."}}
  EmbeddedAssets assets;
  PackageInfo package_info;
  PermissionTable permissions;
  std::span<const std::uint8_t> default_window_icon;  // 32x32 RGBA

  // The updater plugin's settings, when the configuration holds them.
  std::optional<UpdaterSettings> updater_settings() const;
};

}  // namespace corvala::shell
