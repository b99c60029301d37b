#include <gtest/gtest.h>

#include <utility>

#include "http/proxy.hpp"
#include "http/status.hpp"
#include "http/url.hpp"

namespace corvala::http {
namespace {

TEST(Url, PartsOfAbsoluteUrls) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    unsigned port;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:11434/api/tags", false, "127.0.0.1", 11434, "/api/tags"},
      {"https://API.Example.com", true, "api.example.com", 443, "/"},
      {"http://[::1]:8080/x?y=1#frag", false, "::1", 8080, "/x?y=1"},
      {"https://h.test?q", true, "h.test", 443, "/?q"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->tls, c.tls) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
  for (const char* bad : {"ftp://x/", "/api/tags", "http://:80/", "http://h:0/", "http://h:99999/", "http://u:p@h/",
                          "http://h:80x", "http://proxy:1.7", "http://h:x/y"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(Url, BlanksAndControlCharactersAreRefusedAnywhere) {
  for (const char* bad : {"http://a b/", "http://a\tb/", "http://h\r\nX-Injected: 1/", "http://h\n/", "http://h\r/",
                          "http://h/a b", "http://h/x\r\nHost: other", "http://h/?q=a\nb", "http://h\x7f/",
                          " http://h/", "http://h/ ", "http://a%20b/", "http://a%0d%0ab/"}) {
    auto url = parse_url(bad);
    EXPECT_FALSE(url) << bad << " read as host " << (url ? url->host : "");
  }
}

TEST(Url, LoopbackIsDecidedFromTheParsedAddressOrName) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},         {"127.255.3.4", true},         {"[::1]", true},
      {"::1", true},               {"localhost", true},           {"LocalHost", true},
      {"api.localhost", true},     {"127.evil.test", false},      {"127.0.0.1.evil.test", false},
      {"localhost.evil.test", false}, {"notlocalhost", false},    {"128.0.0.1", false},
      {"::2", false},              {"[::ffff:10.0.0.1]", false},  {"10.127.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;

  // What a parsed URL says about its host agrees with the table.
  for (const auto& [text, loopback] : {std::pair{"http://127.evil.test/", false}, std::pair{"http://[::1]:9/", true},
                                       std::pair{"http://127.0.0.9/", true}, std::pair{"http://a.LOCALHOST/", true}}) {
    auto url = parse_url(text);
    ASSERT_TRUE(url) << text << ": " << url.error();
    EXPECT_EQ(is_loopback_host(url->host), loopback) << text;
  }
}

TEST(Status, StandardPhraseOrUnknown) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(Proxy, WhichRequestsGoThroughTheProxy) {
  auto settings = ProxySettings::from_texts("proxy.corp:3128", " .internal.test, exact.test:8443 ,10.0.0.7");
  ASSERT_TRUE(settings.https_proxy);
  EXPECT_EQ(settings.https_proxy->authority(), "proxy.corp:3128");
  struct Case {
    const char* url;
    bool proxied;
  } cases[] = {
      {"https://api.example.com/v1", true},
      {"http://api.example.com/v1", false},  // only HTTPS is tunnelled
      {"https://localhost:11434/", false},
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"https://127.evil.test/", true},  // a name, not the loopback address
      {"https://internal.test/", false},
      {"https://a.b.internal.test/", false},
      {"https://notinternal.test/", true},
      {"https://exact.test:8443/", false},
      {"https://exact.test/", true},
      {"https://10.0.0.7/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(settings.proxy_for(*url).has_value(), c.proxied) << c.url;
  }
  auto everything_direct = ProxySettings::from_texts("http://proxy:1", "*");
  EXPECT_FALSE(everything_direct.proxy_for(*parse_url("https://x.test/")));
  EXPECT_FALSE(ProxySettings::from_texts("", "").proxy_for(*parse_url("https://x.test/")));
}

}  // namespace
}  // namespace corvala::http
