// What the windows load: the application's own pages only. Web links the user
// clicks go to the desktop's browser through the opener; other navigations
// elsewhere are refused; a document of another origin never gets the bridge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e/app_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/files.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ headers.
#include "support/e2e/x11.hpp"
#include <X11/extensions/XTest.h>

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

// A link over the whole page, so that a click anywhere in the window is on it.
std::string full_page_link(const std::string& href, const std::string& target = "") {
  return "document.querySelectorAll('a.cover').forEach((a) => a.remove());"
         "const a = document.createElement('a'); a.className = 'cover'; a.href = " +
         json::Value(href).dump() + "; a.target = " + json::Value(target).dump() +
         "; a.textContent = 'out'; a.style = 'position: fixed; inset: 0; display: block; z-index: 9';"
         "document.body.append(a); return null;";
}

// Runs `body` as the page's own script, out of reach of the test control: the
// engine counts what the control evaluates, and timers it sets shortly before,
// as the user's doing.
std::string page_script(const std::string& body) {
  return "setTimeout(() => setTimeout(() => { " + body + " }, 0), 1100); return null;";
}

class ShellNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display_) << "no X display";
  }

  // A click of the user's in the middle of the main window, through XTEST.
  void click_main_window(int times = 1) {
    Display* d = display_.get();
    Window root = DefaultRootWindow(d), root_return, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, root, &root_return, &parent, &children, &count);
    std::optional<Window> main;
    for (unsigned i = 0; i < count && !main; ++i) {
      if (text_property(d, children[i], "WM_WINDOW_ROLE") == "main") main = children[i];
    }
    if (children) XFree(children);
    ASSERT_TRUE(main) << "no main window";
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(d, *main, &attrs));
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, *main, root, attrs.width / 2, attrs.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    for (int i = 0; i < times; ++i) {
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
    }
    XSync(d, False);
  }

  bool logged(AppProcess& app, const std::string& line) {
    return eventually([&] { return app.stderr_text().find(line) != std::string::npos; });
  }

  BrowserStub browser_;
  FakeHttpServer server_{[](const RecordedRequest&) { return Reply::text(200, kElsewhere, "text/html"); }};
  DisplayPtr display_;
};

TEST_F(ShellNavigation, NavigationsElsewhereAreRefusedAndOnlyTheUsersWebLinksGoToTheBrowser) {
  AppProcess app;
  app.wait_loaded("main");
  const json::Value page = app.js("main", "window.marker = 'still here'; return location.href;");
  const json::Value stayed = json::Value::array({"still here", page, "object"});

  // A script's navigation of the top frame to a loopback page, or to a blank
  // document: refused, the page stays with its bridge.
  const std::string target = server_.base_url() + "/moved?token=secret";
  struct Navigation {
    std::string to;
    std::string origin;
  } navigations[] = {{target, server_.base_url()}, {"about:blank", "about:"}};
  for (const auto& n : navigations) {
    SCOPED_TRACE(n.to);
    app.js("main", "location.href = " + json::Value(n.to).dump() + "; return null;");
    ASSERT_TRUE(logged(app, "[shell] window `main` refused a navigation to " + n.origin +
                                ": only the application's own pages load here"))
        << app.stderr_text();
    EXPECT_EQ(app.js("main", kStayed), stayed);
  }
  EXPECT_EQ(app.stderr_text().find("secret"), std::string::npos) << "the log names the origin alone";
  EXPECT_EQ(app.js("main", "return await window.__CORVALA__.invoke('greet', {name: 'Ada'});"),
            "Hello, Ada! Welcome to Corvala Desktop!");

  // Links clicked by the page's script reach nothing. (One for a new window
  // never reaches the shell: the engine blocks a window no gesture opened;
  // the final count shows it opened nothing either.)
  struct ScriptClick {
    std::string href;
    const char* target;
    const char* origin;  // nullptr: the engine stops it first
  } script_clicks[] = {
      {server_.base_url() + "/clicked", "", ""},
      {"https://example.invalid/blank?x=1", "_blank", nullptr},
      {"mailto:a@x?attach=/etc/passwd", "", "mailto:"},
  };
  for (const auto& c : script_clicks) {
    SCOPED_TRACE(c.href);
    app.js("main", full_page_link(c.href, c.target));
    app.js("main", page_script("document.querySelector('a.cover').click(); window.clicked = true;"));
    app.poll_js("main", "return window.clicked ? true : null;", std::chrono::seconds(30));
    app.js("main", "window.clicked = false; return null;");
    if (c.origin) {
      const std::string origin = *c.origin ? c.origin : server_.base_url();
      EXPECT_TRUE(logged(app, "[shell] window `main` refused a link to " + origin + ": it was not clicked by the user"))
          << app.stderr_text();
    }
    EXPECT_EQ(app.js("main", kStayed), stayed);
  }

  // The user's clicks: a web link opens in the browser, in this window's
  // stead or in a new one's; any other link does not.
  struct UserClick {
    std::string href;
    const char* target;
    bool opened;
  } user_clicks[] = {
      {server_.base_url() + "/clicked", "", true},
      {"https://example.invalid/blank?x=1", "_blank", true},
      {"mailto:a@x?attach=/etc/passwd", "", false},
  };
  std::string expected;
  for (const auto& c : user_clicks) {
    SCOPED_TRACE(c.href);
    app.js("main", full_page_link(c.href, c.target));
    click_main_window();
    if (c.opened) {
      expected += c.href + "\n";
      EXPECT_TRUE(eventually([&] { return browser_.opened() == expected; })) << browser_.opened();
    } else {
      EXPECT_TRUE(logged(app, "[shell] window `main` refused a link to mailto:: only http and https links open in "
                              "the desktop"))
          << app.stderr_text();
    }
    EXPECT_EQ(app.js("main", kStayed), stayed);
  }
  EXPECT_EQ(browser_.opened(), expected) << "only the user's web links were opened";
  EXPECT_EQ(server_.request_count(), 0u) << "the window itself loaded nothing from elsewhere";
}

// Many links at once, clicked by script and by the user, each refused or
// handed on: the process takes them all and goes on.
TEST_F(ShellNavigation, AFloodOfLinksIsTakenWholeAndEndsNothing) {
  constexpr int kLinks = 200;
  constexpr int kClicks = 20;  // each starts a program: more only slows the test
  AppProcess app;
  app.wait_loaded("main");
  app.js("main", page_script("for (let i = 0; i < " + std::to_string(kLinks) +
                                 "; ++i) { const a = document.createElement('a'); a.href = 'https://example.invalid/' + i;"
                                 " document.body.append(a); a.click(); a.remove(); }"));
  ASSERT_TRUE(eventually([&] {
    const std::string log = app.stderr_text();
    std::size_t n = 0;
    for (auto at = log.find("refused a link to https://example.invalid"); at != std::string::npos;
         at = log.find("refused a link to https://example.invalid", at + 1)) {
      ++n;
    }
    return n == kLinks;
  })) << app.stderr_text();

  app.js("main", full_page_link("https://example.invalid/flood"));
  click_main_window(kClicks);
  EXPECT_TRUE(eventually(
      [&] {
        const std::string opened = browser_.opened();
        return std::count(opened.begin(), opened.end(), '\n') == kClicks;
      },
      std::chrono::seconds(60)))
      << std::count(browser_.opened().begin(), browser_.opened().end(), '\n');
  EXPECT_EQ(app.js("main", "return await window.__CORVALA__.invoke('greet', {name: 'Ada'});"),
            "Hello, Ada! Welcome to Corvala Desktop!");
  EXPECT_EQ(app.stderr_text().find("runtime error"), std::string::npos) << app.stderr_text();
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
