#include <gtest/gtest.h>

#include <string>

#include "shell/page_origin.hpp"

namespace corvala::shell {
namespace {

TEST(ShellPageOrigin, OnlyTheApplicationsOwnHostIsItsPage) {
  struct Case {
    const char* url;
    bool page;
    const char* origin;
  } cases[] = {
      {"corvala://localhost/index.html", true, "corvala://localhost"},
      {"corvala://localhost/index.html?mini=1", true, "corvala://localhost"},
      {"corvala://localhost", true, "corvala://localhost"},
      {"corvala://localhost?x", true, "corvala://localhost"},
      {"corvala://localhost#top", true, "corvala://localhost"},
      {"corvala://localhost.example/index.html", false, "corvala://localhost.example"},
      {"corvala://localhost:8080/index.html", false, "corvala://localhost:8080"},
      {"corvala://localhost@example.com/", false, "corvala://localhost@example.com"},
      {"corvala://elsewhere/index.html", false, "corvala://elsewhere"},
      {"http://localhost/index.html", false, "http://localhost"},
      {"https://127.0.0.1:1420/?token=secret", false, "https://127.0.0.1:1420"},
      {"xcorvala://localhost/", false, "xcorvala://localhost"},
      {"corvala:localhost/index.html", false, "corvala:"},
      {"about:blank", false, "about:"},
      {"data:text/html,<p>secret</p>", false, "data:"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_page_url(c.url), c.page);
    EXPECT_EQ(url_origin(c.url), c.origin);
  }
}

}  // namespace
}  // namespace corvala::shell
