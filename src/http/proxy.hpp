#pragma once
// The system proxy settings on Linux: `https_proxy` / `HTTPS_PROXY` for HTTPS
// requests (tunnelled with CONNECT) and `no_proxy` / `NO_PROXY` for the hosts
// that go direct. Plain HTTP requests go direct.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.hpp"

namespace corvala::http {

// An HTTP proxy that HTTPS requests are tunnelled through.
struct Proxy {
  Url url;
  // The Proxy-Authorization value of the CONNECT request ("Basic …") when the
  // setting carries a user and password; empty without. A secret: never shown.
  std::string authorization;
};

struct ProxySettings {
  std::optional<Proxy> https_proxy;
  // Why the proxy setting cannot be used, when it cannot: the requests it
  // would carry fail with this text (it names the setting, never its
  // credentials) rather than go direct behind the user's back.
  std::optional<std::string> https_proxy_error;
  std::vector<std::string> no_proxy;  // entries as written, lower-cased

  static ProxySettings from_environment();
  // From the texts of the two variables (empty: unset); `https_proxy_name` is
  // the variable the first text came from, for the error.
  static ProxySettings from_texts(std::string_view https_proxy, std::string_view no_proxy,
                                  std::string_view https_proxy_name = "https_proxy");

  // The proxy to tunnel through for a request to `target`, if any, or the
  // setting's error when the request would need the proxy. The loopback host
  // never goes through a proxy.
  std::expected<std::optional<Proxy>, std::string> proxy_for(const Url& target) const;
};

}  // namespace corvala::http
