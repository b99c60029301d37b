#pragma once
// The system proxy settings on Linux: `https_proxy` / `HTTPS_PROXY` for HTTPS
// requests (tunnelled with CONNECT) and `no_proxy` / `NO_PROXY` for the hosts
// that go direct. Plain HTTP requests go direct.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.hpp"

namespace corvala::http {

struct ProxySettings {
  std::optional<Url> https_proxy;
  std::vector<std::string> no_proxy;  // entries as written, lower-cased

  static ProxySettings from_environment();
  // From the texts of the two variables (empty: unset).
  static ProxySettings from_texts(std::string_view https_proxy, std::string_view no_proxy);

  // The proxy to tunnel through for a request to `target`, if any. The
  // loopback host never goes through a proxy.
  std::optional<Url> proxy_for(const Url& target) const;
};

}  // namespace corvala::http
