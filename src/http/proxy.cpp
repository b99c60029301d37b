/*
 * Turns the texts of the proxy variables into ProxySettings and decides, for each request, whether
 * it is tunnelled. from_environment reads `https_proxy` and `no_proxy` (lower-case names first)
 * and passes them to from_texts. from_texts parses the proxy URL once and keeps either the Proxy,
 * with its Basic authorization already encoded, or a reason it cannot be used. It also splits the
 * exclusion list into trimmed, lower-cased entries. proxy_for then checks the scheme, loopback and
 * those entries before returning the proxy or the stored reason.
 */
#include "http/proxy.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace corvala::http {
namespace {

// The variable's name and its value; the lower-case name wins.
std::pair<std::string_view, std::string_view> env(const char* lower_name, const char* upper_name) {
  // An empty value counts as unset, so an empty lower-case variable falls through to the
  // upper-case one.
  if (const char* v = std::getenv(lower_name); v && *v) return {lower_name, v};
  if (const char* v = std::getenv(upper_name); v && *v) return {upper_name, v};
  // With neither set, the lower-case name is still returned so that any message names a variable.
  return {lower_name, {}};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string trimmed_lower(std::string_view text) {
  std::string out(trimmed(text));
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string basic_authorization(const UserInfo& user) {
  const std::string pair = user.user + ':' + user.password;
  // Base64 of n bytes takes 4*ceil(n/3) characters, plus one for the NUL that EVP_EncodeBlock
  // writes; "u:p" (3 bytes) needs 4 + 1 = 5.
  std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size()));
  // The returned length excludes the NUL, so this drops it.
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

// The proxy of an `https_proxy` text, or why it cannot be used. The reason
// names the variable and the kind of fault but never quotes the value, which
// may hold a password.
std::expected<Proxy, std::string> read_proxy(std::string_view text, std::string_view name) {
  auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("the proxy setting {} cannot be used: {}", name, why));
  };
  std::string value(text);
  // A bare "host:port" is an HTTP proxy.
  if (value.find("://") == std::string::npos) value = "http://" + value;
  std::optional<UserInfo> user;
  auto url = parse_proxy_url(value, user);
  // On a parse failure the reason is picked in order: wrong scheme, then blank or control
  // characters, else a generic one.
  if (!url) {
    const auto scheme = value.substr(0, value.find("://"));
    if (!std::ranges::equal(scheme, std::string_view("http"), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == b;
        })) {
      return refused("only an http:// proxy is supported");
    }
    if (std::ranges::any_of(value, [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
      return refused("it holds a blank or a control character");
    }
    return refused("it is not a valid proxy URL");
  }
  // The tunnel to the proxy itself is plain; a TLS connection to the proxy is
  // not something this client makes.
  if (url->tls) return refused("only an http:// proxy is supported");
  return Proxy{std::move(*url), user ? basic_authorization(*user) : std::string()};
}

// "example.com" and ".example.com" match the host and its subdomains; "*"
// matches everything; an entry with a port matches only that port.
bool matches(std::string_view entry, const Url& target) {
  if (entry == "*") return true;
  std::string_view host = entry;
  // Only a lone colon is taken as a port separator, so an entry with several colons, such as a
  // bare IPv6 address, stays whole as the host.
  if (auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
    auto port = entry.substr(colon + 1);
    // The port is compared as decimal text: "example.com:8443" never matches a target on port 443.
    if (port != std::to_string(target.port)) return false;
    host = entry.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // "*.example.com" and ".example.com" both reduce to "example.com" here.
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with('.')) host.remove_prefix(1);
  if (host.empty()) return false;
  const std::string_view name = target.host;
  if (name == host) return true;
  // The dot before the suffix lets "api.example.com" match "example.com" while "notexample.com"
  // does not.
  return name.size() > host.size() && name.ends_with(host) && name[name.size() - host.size() - 1] == '.';
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  const auto [name, proxy] = env("https_proxy", "HTTPS_PROXY");
  return from_texts(proxy, env("no_proxy", "NO_PROXY").second, name);
}

ProxySettings ProxySettings::from_texts(std::string_view https_proxy, std::string_view no_proxy,
                                        std::string_view https_proxy_name) {
  ProxySettings settings;
  if (const auto proxy = trimmed(https_proxy); !proxy.empty()) {
    auto read = read_proxy(proxy, https_proxy_name);
    if (read) {
      settings.https_proxy = std::move(*read);
    } else {
      settings.https_proxy_error = std::move(read.error());
    }
  }
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto entry = trimmed_lower(rest.substr(0, comma));
    // Empty entries, as from ",," or a trailing comma, are dropped.
    if (!entry.empty()) settings.no_proxy.push_back(std::move(entry));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return settings;
}

std::expected<std::optional<Proxy>, std::string> ProxySettings::proxy_for(const Url& target) const {
  // Plain HTTP targets, an absent setting and loopback hosts go direct before the exclusions or
  // any error are looked at.
  if (!target.tls || (!https_proxy && !https_proxy_error) || is_loopback_host(target.host)) return std::nullopt;
  for (const auto& entry : no_proxy) {
    if (matches(entry, target)) return std::nullopt;
  }
  // Reached only after the exclusions, so excluded hosts still go direct when the setting is
  // unusable.
  if (https_proxy_error) return std::unexpected(*https_proxy_error);
  return https_proxy;
}

}  // namespace corvala::http
