#include "http/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

// Boost.URL is not packaged as a library here: its sources are compiled once, in this file.
#include <boost/url/src.hpp>
#include <boost/url/url_view.hpp>

#include <fmt/format.h>

#include "runtime/try.hpp"

namespace corvala::http {
namespace {

namespace urls = boost::urls;

// Boost.URL's views as the standard's.
template <class View>
std::string_view std_view(const View& view) {
  return {view.data(), view.size()};
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Blanks and control characters never belong in a URL; refused before parsing so
// that none of them reaches a request line, a Host header or a resolver.
bool holds_blank_or_control(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

bool is_scheme_character(unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }

// A scheme, its colon and exactly one character more ("a:?", "hz2pq:|").
// Boost.URL 1.81 counts a path segment there even when the character ends the
// path at once, and then fails its own assertion on the empty path; such a
// text has no host anyway, so it is refused before it reaches the parser.
bool is_scheme_and_one_character(std::string_view text) {
  if (text.size() < 3 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon + 2 != text.size()) return false;
  return std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](unsigned char c) { return is_scheme_character(c); });
}

std::expected<std::string, std::string> host_of(const urls::url_view& url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4:
      return url.host_ipv4_address().to_string();
    case urls::host_type::ipv6:
      return url.host_ipv6_address().to_string();
    case urls::host_type::name: {
      const auto name = url.encoded_host_name();
      if (name.empty()) return std::unexpected("empty host in URL");
      // A percent-encoded name would decode to bytes that no resolver takes.
      if (name.find('%') != urls::string_view::npos) return std::unexpected("invalid host in URL");
      return lower(std_view(name));
    }
    case urls::host_type::ipvfuture:
      return std::unexpected("invalid IPv6 address in URL");
    case urls::host_type::none:
      break;
  }
  return std::unexpected("empty host in URL");
}

std::expected<std::uint16_t, std::string> port_of(const urls::url_view& url, std::uint16_t fallback) {
  const auto port = std_view(url.port());
  if (port.empty()) return fallback;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return std::unexpected("invalid port in URL");
  }
  return static_cast<std::uint16_t>(value);
}

// The URL's parts, and its user information when `user_info` is given room
// for it (else a URL that has some is refused). Without a port the scheme's
// own applies, or `default_port` when given.
std::expected<Url, std::string> parse(std::string_view text, std::optional<UserInfo>* user_info,
                                      std::optional<std::uint16_t> default_port) {
  if (holds_blank_or_control(text)) return std::unexpected("URL holds a blank or a control character");
  if (is_scheme_and_one_character(text)) return std::unexpected(fmt::format("relative URL without a base: {}", text));
  auto parsed = urls::parse_uri_reference(urls::string_view(text.data(), text.size()));
  if (!parsed) return std::unexpected(fmt::format("invalid URL syntax: {}", text));
  const urls::url_view& view = *parsed;
  if (!view.has_scheme() || !view.has_authority()) {
    return std::unexpected(fmt::format("relative URL without a base: {}", text));
  }

  Url url;
  const auto scheme = view.scheme_id();
  if (scheme == urls::scheme::https) {
    url.tls = true;
    url.port = 443;
  } else if (scheme != urls::scheme::http) {
    return std::unexpected(fmt::format("URL scheme is not allowed: {}", lower(std_view(view.scheme()))));
  }
  if (view.has_userinfo()) {
    if (!user_info) return std::unexpected("URL with user information is not supported");
    *user_info = UserInfo{view.user(), view.password()};
  }
  CORVALA_TRY(host, host_of(view));
  url.host = std::move(host);
  CORVALA_TRY(port, port_of(view, default_port.value_or(url.port)));
  url.port = port;

  // The fragment stays with the client; path and query go to the server as written.
  // After an authority the path is empty or absolute; Boost.URL 1.81 lets a
  // port run into a relative path ("http://h:80x" giving the target "x").
  const auto path = std_view(view.encoded_path());
  if (!path.empty() && !path.starts_with('/')) return std::unexpected(fmt::format("invalid URL syntax: {}", text));
  url.target = path.empty() ? "/" : std::string(path);
  if (view.has_query()) {
    url.target += '?';
    url.target += std_view(view.encoded_query());
  }
  return url;
}

}  // namespace

std::string Url::authority() const {
  const bool v6 = host.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::expected<Url, std::string> parse_url(std::string_view text) { return parse(text, nullptr, std::nullopt); }

std::expected<Url, std::string> parse_proxy_url(std::string_view text, std::optional<UserInfo>& user_info) {
  user_info.reset();
  return parse(text, &user_info, kProxyPort);
}

bool is_loopback_host(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const urls::string_view text(host.data(), host.size());
  if (auto v4 = urls::parse_ipv4_address(text)) return v4->is_loopback();
  if (auto v6 = urls::parse_ipv6_address(text)) return v6->is_loopback();
  auto name = lower(host);
  return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace corvala::http
