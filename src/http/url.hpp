#pragma once
// The parts of an absolute http or https URL that a request needs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvala::http {

struct Url {
  bool tls = false;          // https
  std::string host;          // without brackets for IPv6
  std::uint16_t port = 80;
  std::string target = "/";  // path and query

  // "host:port", IPv6 hosts in brackets: what Host and CONNECT carry.
  std::string authority() const;
};

// Refuses a URL with user information: a request URL never carries any.
std::expected<Url, std::string> parse_url(std::string_view text);

// The user and password of a URL's user information, percent-decoded.
struct UserInfo {
  std::string user;
  std::string password;
};

// A proxy's port when its URL gives none, as curl has it.
inline constexpr std::uint16_t kProxyPort = 1080;

// As parse_url for a proxy's URL: user information is read into `user_info`,
// and a URL without a port has kProxyPort. The texts of its errors may quote
// the URL, credentials and all.
std::expected<Url, std::string> parse_proxy_url(std::string_view text, std::optional<UserInfo>& user_info);

// The loopback host by name or address: never sent through a proxy.
bool is_loopback_host(std::string_view host);

}  // namespace corvala::http
