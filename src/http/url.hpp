#pragma once
// The parts of an absolute http or https URL that a request needs.
#include <cstdint>
#include <expected>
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

std::expected<Url, std::string> parse_url(std::string_view text);

// The loopback host by name or address: never sent through a proxy.
bool is_loopback_host(std::string_view host);

}  // namespace corvala::http
