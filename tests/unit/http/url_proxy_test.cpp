#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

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

// A scheme and one character after its colon: Boost.URL 1.81 fails an
// assertion there (a segment counted in an empty path) unless it is refused
// first. Some are valid URI references, none has a host.
TEST(Url, ASchemeWithOneCharacterAfterItsColonIsRefusedWithoutReachingTheParser) {
  for (const char* text : {"hz2pq:|", "a:|", "a:?", "a:#", "A:[", "x+y.z-w:{", "h:\\", "h:^", "h:\x80", "h:/"}) {
    auto url = parse_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error(), fmt::format("relative URL without a base: {}", text));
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
  EXPECT_EQ(settings.https_proxy->url.authority(), "proxy.corp:3128");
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
    auto proxy = settings.proxy_for(*url);
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_EQ(proxy->has_value(), c.proxied) << c.url;
  }
  auto everything_direct = ProxySettings::from_texts("http://proxy:1", "*");
  EXPECT_EQ(everything_direct.proxy_for(*parse_url("https://x.test/")), std::nullopt);
  EXPECT_EQ(ProxySettings::from_texts("", "").proxy_for(*parse_url("https://x.test/")), std::nullopt);
}

TEST(Proxy, CredentialsBecomeTheTunnelsAuthorizationAndAMissingPortIs1080) {
  struct Case {
    const char* text;
    const char* authority;
    const char* authorization;
  } cases[] = {
      {"http://user:secret@proxy.corp:3128", "proxy.corp:3128", "Basic dXNlcjpzZWNyZXQ="},
      {"user:secret@proxy.corp", "proxy.corp:1080", "Basic dXNlcjpzZWNyZXQ="},
      {"http://us%40er:p%3As%20s@proxy.corp:8080/", "proxy.corp:8080", "Basic dXNAZXI6cDpzIHM="},  // decoded
      {"http://Aladdin:OpenSesame@proxy.corp:1", "proxy.corp:1", "Basic QWxhZGRpbjpPcGVuU2VzYW1l"},  // case kept
      {"http://only-user@proxy.corp:2", "proxy.corp:2", "Basic b25seS11c2VyOg=="},
      {"proxy.corp", "proxy.corp:1080", ""},
      {"http://proxy.corp", "proxy.corp:1080", ""},
      {"HTTP://Proxy.Corp:3128", "proxy.corp:3128", ""},
      {"  http://[::1]:3128\t", "[::1]:3128", ""},
  };
  for (const auto& c : cases) {
    auto settings = ProxySettings::from_texts(c.text, "");
    ASSERT_TRUE(settings.https_proxy) << c.text << ": " << settings.https_proxy_error.value_or("");
    EXPECT_FALSE(settings.https_proxy_error) << c.text;
    EXPECT_EQ(settings.https_proxy->url.authority(), c.authority) << c.text;
    EXPECT_EQ(settings.https_proxy->authorization, c.authorization) << c.text;
  }
}

TEST(Proxy, ASettingThatCannotBeUsedFailsTheRequestsItWouldCarry) {
  constexpr const char* kHttpOnly = "only an http:// proxy is supported";
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"https://user:secret@proxy.corp:3128", kHttpOnly},
      {"socks5://user:secret@proxy.corp:1080", kHttpOnly},
      {"socks5h://proxy.corp", kHttpOnly},
      {"SOCKS4://proxy.corp", kHttpOnly},
      {"http://user:secret@proxy.corp:3128\n", "it holds a blank or a control character"},
      {"user:secret@proxy corp:3128", "it holds a blank or a control character"},
      {"http://user:secret@proxy.corp:99999", "it is not a valid proxy URL"},
      {"http://user:secret@:3128", "it is not a valid proxy URL"},
      {"hz2pq:|", "it is not a valid proxy URL"},
  };
  const auto https_target = *parse_url("https://api.example.com/v1");
  for (const auto& c : cases) {
    auto settings = ProxySettings::from_texts(c.text, "direct.test");
    EXPECT_FALSE(settings.https_proxy) << c.text;
    const std::string expected = fmt::format("the proxy setting https_proxy cannot be used: {}", c.why);
    EXPECT_EQ(settings.https_proxy_error, expected) << c.text;
    auto proxy = settings.proxy_for(https_target);
    ASSERT_FALSE(proxy) << c.text;
    EXPECT_EQ(proxy.error(), expected);
    // What would not have gone through a proxy anyway still goes direct.
    for (const char* direct : {"http://api.example.com/", "https://127.0.0.1:9/", "https://direct.test/"}) {
      EXPECT_EQ(settings.proxy_for(*parse_url(direct)), std::nullopt) << c.text << " " << direct;
    }
  }
  EXPECT_EQ(ProxySettings::from_texts("socks5://p", "", "HTTPS_PROXY").https_proxy_error,
            fmt::format("the proxy setting HTTPS_PROXY cannot be used: {}", kHttpOnly));
}

TEST(Proxy, TheEnvironmentsErrorNamesTheVariableThatWasSet) {
  ::unsetenv("https_proxy");
  ::setenv("HTTPS_PROXY", "socks5://user:secret@proxy.corp", 1);
  auto settings = ProxySettings::from_environment();
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(settings.https_proxy_error,
            "the proxy setting HTTPS_PROXY cannot be used: only an http:// proxy is supported");
}

}  // namespace
}  // namespace corvala::http
