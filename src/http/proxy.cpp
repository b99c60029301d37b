#include "http/proxy.hpp"

#include <algorithm>
#include <cstdlib>

namespace corvala::http {
namespace {

std::string_view env(const char* lower_name, const char* upper_name) {
  if (const char* v = std::getenv(lower_name); v && *v) return v;
  if (const char* v = std::getenv(upper_name); v && *v) return v;
  return {};
}

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "example.com" and ".example.com" match the host and its subdomains; "*"
// matches everything; an entry with a port matches only that port.
bool matches(std::string_view entry, const Url& target) {
  if (entry == "*") return true;
  std::string_view host = entry;
  if (auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
    auto port = entry.substr(colon + 1);
    if (port != std::to_string(target.port)) return false;
    host = entry.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with('.')) host.remove_prefix(1);
  if (host.empty()) return false;
  const std::string_view name = target.host;
  if (name == host) return true;
  return name.size() > host.size() && name.ends_with(host) && name[name.size() - host.size() - 1] == '.';
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return from_texts(env("https_proxy", "HTTPS_PROXY"), env("no_proxy", "NO_PROXY"));
}

ProxySettings ProxySettings::from_texts(std::string_view https_proxy, std::string_view no_proxy) {
  ProxySettings settings;
  auto proxy = trimmed_lower(https_proxy);
  if (!proxy.empty()) {
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    // A proxy URL that cannot be read is ignored rather than failing every request.
    if (auto url = parse_url(proxy); url && !url->tls) settings.https_proxy = *url;
  }
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto entry = trimmed_lower(rest.substr(0, comma));
    if (!entry.empty()) settings.no_proxy.push_back(std::move(entry));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return settings;
}

std::optional<Url> ProxySettings::proxy_for(const Url& target) const {
  if (!target.tls || !https_proxy || is_loopback_host(target.host)) return std::nullopt;
  for (const auto& entry : no_proxy) {
    if (matches(entry, target)) return std::nullopt;
  }
  return https_proxy;
}

}  // namespace corvala::http
