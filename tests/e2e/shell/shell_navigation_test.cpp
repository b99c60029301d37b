// What the windows load: the application's own pages only. Links elsewhere go
// to the desktop's browser through the opener; other navigations elsewhere are
// refused; a document of another origin never gets the bridge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e/app_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/files.hpp"

namespace corvala::testing {
namespace {

namespace fs = std::filesystem;

// The desktop's default browser, replaced for the test by a program that
// writes down every URL it is asked to open. The application inherits the
// data folders (XDG_DATA_DIRS) where the desktop looks its handlers up.
class BrowserStub {
 public:
  BrowserStub() {
    char pattern[] = "/tmp/corvala-browser.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fs::create_directories(dir_ / "applications");
    const fs::path program = dir_ / "record-url";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_path().string() << "'\n";
    ::chmod(program.c_str(), 0755);
    std::ofstream(dir_ / "applications" / "corvala-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(dir_ / "applications" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=corvala-test-browser.desktop\n"
           "x-scheme-handler/https=corvala-test-browser.desktop\n";
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    if (dirs) saved_ = dirs;
    ::setenv("XDG_DATA_DIRS", (dir_.string() + ":" + (dirs && *dirs ? dirs : "/usr/local/share:/usr/share")).c_str(),
             1);
  }
  ~BrowserStub() {
    if (saved_) ::setenv("XDG_DATA_DIRS", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_DIRS");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path opened_path() const { return dir_ / "opened"; }
  // The URLs opened so far, one a line.
  std::string opened() const { return read_file(opened_path()); }

 private:
  fs::path dir_;
  std::optional<std::string> saved_;
};

constexpr const char* kElsewhere = "<!doctype html><title>Elsewhere</title><p>another origin</p>";

// The page's state that a navigation away would lose.
const char* kStayed = "return [window.marker, location.href, typeof window.__CORVALA__];";

class ShellNavigation : public ::testing::Test {
 protected:
  BrowserStub browser_;
  FakeHttpServer server_{[](const RecordedRequest&) { return Reply::text(200, kElsewhere, "text/html"); }};
};

TEST_F(ShellNavigation, NavigationsToAnotherOriginAreRefusedAndTheirLinksGoToTheBrowser) {
  AppProcess app;
  app.wait_loaded("main");
  const json::Value page = app.js("main", "window.marker = 'still here'; return location.href;");
  const json::Value stayed = json::Value::array({"still here", page, "object"});

  // A script's navigation of the top frame to a loopback page: refused, the page stays.
  const std::string target = server_.base_url() + "/moved?token=secret";
  app.js("main", "location.href = " + json::Value(target).dump() + "; return null;");
  ASSERT_TRUE(eventually([&] {
    return app.stderr_text().find("[shell] window `main` refused a navigation to " + server_.base_url() +
                                  ": only the application's own pages load here") != std::string::npos;
  })) << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("secret"), std::string::npos) << "the log names the origin alone";
  EXPECT_EQ(app.js("main", kStayed), stayed);

  // A click on a link elsewhere, in this window or in a new one: the browser opens it.
  struct Case {
    const char* name;
    std::string href;
    const char* target;
  } cases[] = {
      {"link", server_.base_url() + "/clicked", ""},
      {"new window", "https://example.invalid/blank?x=1", "_blank"},
  };
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.js("main", "const a = document.createElement('a'); a.href = " + json::Value(c.href).dump() +
                       "; a.target = " + json::Value(c.target).dump() +
                       "; a.textContent = 'out'; document.body.append(a); a.click(); a.remove(); return null;");
    expected += c.href + "\n";
    EXPECT_TRUE(eventually([&] { return browser_.opened() == expected; })) << browser_.opened();
    EXPECT_EQ(app.js("main", kStayed), stayed);
  }
  EXPECT_EQ(server_.request_count(), 0u) << "the window itself loaded nothing from elsewhere";
}

TEST_F(ShellNavigation, DocumentsOfAnotherOriginNeverSeeTheBridge) {
  AppProcess app;
  app.wait_loaded("main");
  // Past the navigation policy, as if it had let the page in.
  const std::string url = server_.base_url() + "/elsewhere";
  ASSERT_EQ(app.ask({{"load", url}, {"window", "main"}})["ok"], true);
  // A script may fail while the page is being replaced: that is "not yet".
  ASSERT_TRUE(eventually(
      [&] {
        auto answer = app.ask({{"window", "main"}, {"js", "return document.title === 'Elsewhere' ? location.href : null;"}});
        return answer.value("ok", false) && answer["value"] == url;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20)));
  EXPECT_EQ(app.js("main", "return [typeof window.__CORVALA__, typeof window.__CORVALA_IPC__];"),
            json::Value::array({"undefined", "undefined"}));
}

}  // namespace
}  // namespace corvala::testing
