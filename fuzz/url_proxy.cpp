// URLs and the proxy settings. The input is up to three lines: the URL, the
// proxy variable's text and the no-proxy list.
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "check.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"

using namespace corvala;
using fuzz::check;

namespace {

std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

bool holds_blank_or_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A header value: nothing that could end the line.
bool can_carry(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A parsed URL holds nothing that could split a request line or a header, and
// writing it out again gives the same parts.
void check_url(const http::Url& url) {
  check(!url.host.empty() && !holds_blank_or_control(url.host), "a host that cannot be sent");
  check(url.target.starts_with('/') && !holds_blank_or_control(url.target), "a target that cannot be sent");
  check(url.port != 0, "port 0");
  const auto text = fmt::format("{}://{}{}", url.tls ? "https" : "http", url.authority(), url.target);
  auto again = http::parse_url(text);
  check(again.has_value(), "a URL's own text does not parse");
  check(again->tls == url.tls && again->host == url.host && again->port == url.port && again->target == url.target,
        "a URL's own text parses differently");
}

// An unusable proxy setting is told by one of a few fixed texts, so it can
// never carry the setting's value (which may hold a password).
bool is_fixed_proxy_error(std::string_view text) {
  constexpr std::string_view prefix = "the proxy setting https_proxy cannot be used: ";
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return text == "only an http:// proxy is supported" || text == "it holds a blank or a control character" ||
         text == "it is not a valid proxy URL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rest = fuzz::text_of(data, size);
  const auto url_text = take_line(rest);
  const auto proxy_text = take_line(rest);
  const auto no_proxy_text = rest;

  (void)http::is_loopback_host(url_text);
  auto url = http::parse_url(url_text);
  auto settings = http::ProxySettings::from_texts(proxy_text, no_proxy_text);
  check(!(settings.https_proxy && settings.https_proxy_error), "a proxy and an error at once");
  if (settings.https_proxy) {
    check_url(settings.https_proxy->url);
    check(!settings.https_proxy->url.tls, "a TLS proxy");
    check(can_carry(settings.https_proxy->authorization), "an authorization that cannot be sent");
  }
  if (settings.https_proxy_error) check(is_fixed_proxy_error(*settings.https_proxy_error), "an unexpected proxy error");
  if (!url) return 0;
  check_url(*url);
  const auto proxy = settings.proxy_for(*url);
  if (!proxy || *proxy) {
    // Through the proxy, or failed because the proxy cannot be used: either
    // way only a request that would have used the proxy.
    check(url->tls, "plain HTTP sent through the proxy");
    check(!http::is_loopback_host(url->host), "the loopback host sent through the proxy");
  }
  if (!proxy) check(settings.https_proxy_error.has_value(), "a proxy error without an unusable setting");
  return 0;
}
