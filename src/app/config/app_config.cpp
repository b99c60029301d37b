/*
 * Builds the application context from compiled-in constants. It parses the version and the
 * development URL, composes the main window's settings and the page's content security policy, and
 * assembles the updater, bundle, permission and icon settings. Any constant that fails to parse is
 * fatal.
 */
#include "app/config/app_config.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/config/default_window_icon.hpp"
#include "app/config/permission_table.hpp"
#include "app/config/product_hosts.hpp"
#include "update/semver.hpp"
#include "runtime/fatal.hpp"

namespace corvala::app {
namespace {

// Unwraps a parse of a compiled-in constant, passing the error text to fatal when the parse
// failed.
template <class T>
T or_fatal(std::expected<T, std::string> value) {
  if (!value) fatal(value.error());
  return std::move(*value);
}

}  // namespace

std::expected<SemVer, std::string> parse_version(std::string_view text) {
  // Three plain numbers: no "v", no pre-release, no build metadata.
  auto parsed = update::parse_semver(text);
  // "0.1.0" yields {0, 1, 0}. "1.2.3-beta" parses as semver but is refused here because its
  // pre-release part is not empty.
  if (!parsed || !parsed->pre_release.empty() || !parsed->build.empty()) {
    return std::unexpected(fmt::format("invalid version `{}`", text));
  }
  return SemVer{parsed->major, parsed->minor, parsed->patch};
}

std::expected<DevServer, std::string> parse_dev_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(fmt::format("invalid URL `{}`", url));
  DevServer out;
  out.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // rfind takes the last colon as the port separator. With no colon, substr with npos keeps the
  // whole authority as the host.
  const auto colon = authority.rfind(':');
  out.host = authority.substr(0, colon);
  if (out.host.empty()) return std::unexpected(fmt::format("invalid URL `{}`", url));
  if (colon != std::string_view::npos) {
    auto port_text = authority.substr(colon + 1);
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), out.port);
    // The URL is refused if the port is empty, does not parse, overflows the port field or has
    // trailing characters.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
      return std::unexpected(fmt::format("invalid port in URL `{}`", url));
    }
  } else {
    // With no explicit port, https gets 443 and every other scheme gets 80.
    out.port = out.scheme == "https" ? 443 : 80;
  }
  return out;
}

shell::WindowSettings main_window_settings() {
  shell::WindowSettings w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.resizable = true;
  w.visible = true;
  w.decorations = true;
  w.centered = true;
  return w;
}

std::string content_security_policy() {
  // connect-src allows the page's own origin, the local model server, any https subdomain of the
  // web domain and three fixed https hosts. Scripts and styles are limited to the page's origin
  // plus inline code.
  return fmt::format(
      "default-src 'self'; connect-src 'self' {} https://*.{} https://{} https://{} https://{}; "
      "script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'",
      kLocalModelServer, kWebDomain, kBackendHost, kOpenAiHost, kAnthropicHost);
}

ApplicationContext build_app_context(shell::EmbeddedAssets assets) {
  ApplicationContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kVersion);
  ctx.identifier = std::string(kIdentifier);
  ctx.main_window = main_window_settings();
  ctx.content_security_policy = content_security_policy();
  ctx.dev_server = or_fatal(parse_dev_url("http://localhost:1420/"));
  ctx.frontend_dist = "../dist";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  json::Record updater = json::Record::object();
  updater["endpoints"] = json::Record::array({fmt::format("https://{}/latest.json", kReleaseHost)});
  updater["pubkey"] = std::string(kUpdaterPublicKey);
  ctx.plugins = json::Record::object();
  ctx.plugins["updater"] = std::move(updater);
  ctx.assets = std::move(assets);
  ctx.package_info = {std::string(kProductName), or_fatal(parse_version(kVersion)), std::string(kPackageName)};
  ctx.permissions = build_permission_table();
  ctx.default_window_icon = default_window_icon();
  return ctx;
}

}  // namespace corvala::app
