#include "http/url.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace corvala::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string Url::authority() const {
  const bool v6 = host.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  Url url;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(fmt::format("relative URL without a base: {}", text));
  auto scheme = lower(text.substr(0, scheme_end));
  if (scheme == "https") {
    url.tls = true;
    url.port = 443;
  } else if (scheme != "http") {
    return std::unexpected(fmt::format("URL scheme is not allowed: {}", scheme));
  }
  auto rest = text.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_start);
  if (authority.find('@') != std::string_view::npos) return std::unexpected("URL with user information is not supported");
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address in URL");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("invalid port in URL");
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("empty host in URL");
  url.host = lower(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::unexpected("invalid port in URL");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  if (path_start != std::string_view::npos) {
    auto target = rest.substr(path_start);
    target = target.substr(0, target.find('#'));
    url.target = target.starts_with('?') ? "/" + std::string(target) : std::string(target);
    if (url.target.empty()) url.target = "/";
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  auto name = lower(host);
  return name == "localhost" || name.ends_with(".localhost") || name == "::1" || name.starts_with("127.");
}

}  // namespace corvala::http
