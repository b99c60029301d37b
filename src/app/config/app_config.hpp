#pragma once
// The application's configuration, compiled in: identity, the main window,
// the page's content security policy, the bundle, the updater's settings.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace corvala::app {

inline constexpr std::string_view kProductName = "Corvala";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "ai.corvala.desktop";
inline constexpr std::string_view kPackageName = "corvala-desktop";
// The release signing key: base64 of a minisign public key file (Ed25519).
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEU1M0E0MjMyQjE4QjUyMzUKUldRMVVvdXhNa0k2NVRSVTl1VGdvVXdzZ0p4T0NPNUgrdUNmNjQ3VEtaSnBTSUphV081MU40KzQK";

using shell::ApplicationContext;
using shell::DevServer;
using shell::SemVer;

// "MAJOR.MINOR.PATCH" without leading zeros (pre-release and build parts are
// not used by this product and are refused).
std::expected<SemVer, std::string> parse_version(std::string_view text);
std::expected<DevServer, std::string> parse_dev_url(std::string_view url);

shell::WindowSettings main_window_settings();
std::string content_security_policy();

// Assembles the context once per process; a constant that does not parse is fatal.
ApplicationContext build_app_context(shell::EmbeddedAssets assets);

}  // namespace corvala::app
