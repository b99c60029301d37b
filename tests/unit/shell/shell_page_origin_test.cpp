/*
 * Checks that is_page_url accepts only the application's own scheme and host, either alone or
 * followed by a path, query or fragment. It also checks that url_origin returns the scheme plus
 * authority, or only the scheme and colon when no "//" follows.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/page_origin.hpp"

namespace corvala::shell {
namespace {

TEST(ShellPageOrigin, OnlyTheApplicationsOwnHostIsItsPage) {
  const std::string scheme(kPageScheme);
  const std::string host(kPageHost);
  const std::string own = scheme + "://" + host;
  struct Case {
    std::string url;
    bool page;
    std::string origin;
  } cases[] = {
      {own + "/index.html", true, own},
      {own + "/index.html?mini=1", true, own},
      {own, true, own},
      {own + "?x", true, own},
      {own + "#top", true, own},
      {own + ".example/index.html", false, own + ".example"},
      {own + ":8080/index.html", false, own + ":8080"},
      {own + "@example.com/", false, own + "@example.com"},
      {scheme + "://elsewhere/index.html", false, scheme + "://elsewhere"},
      {"http://" + host + "/index.html", false, "http://" + host},
      {"https://127.0.0.1:1420/?token=secret", false, "https://127.0.0.1:1420"},
      {"x" + own + "/", false, "x" + own},
      {scheme + ":" + host + "/index.html", false, scheme + ":"},
      {"about:blank", false, "about:"},
      {"data:text/html,<p>secret</p>", false, "data:"},
      {"", false, ""},
  };
  // Look-alikes with a dotted suffix, a port or a user-info part are refused, and their origin
  // keeps that extra text, so comparing origins also tells them apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_page_url(c.url), c.page);
    EXPECT_EQ(url_origin(c.url), c.origin);
  }
}

}  // namespace
}  // namespace corvala::shell
