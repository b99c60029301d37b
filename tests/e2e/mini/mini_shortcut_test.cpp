// The global shortcuts of the real executable, pressed through XTEST, and the
// mini window they bring up and put away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/e2e/app_process.hpp"
#include "support/eventually.hpp"
#include "support/path_prefix.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ headers.
#include <X11/Xatom.h>
#include "support/e2e/x11.hpp"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvala::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct MiniState {
  Window window = 0;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
};

class MiniShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows come and go while the test looks at them: a query about one
    // that is gone fails that query, not the test process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display_) << "no X display";
    d_ = display_.get();
  }

  // The top-level window whose role is the mini window's label, mapped or not.
  std::optional<MiniState> mini() {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root_return, &parent, &children, &count);
    std::optional<MiniState> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      if (text_property(d_, children[i], "WM_WINDOW_ROLE") != "corvala-mini") continue;
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(d_, children[i], &attrs)) continue;
      found = MiniState{children[i], attrs.map_state == IsViewable, attrs.x, attrs.y, attrs.width, attrs.height};
    }
    if (children) XFree(children);
    return found;
  }

  bool mini_viewable() {
    auto m = mini();
    return m && m->viewable;
  }

  bool mini_centred() {
    auto m = mini();
    return m && m->viewable && m->x == (screen_width() - m->width) / 2 && m->y == (screen_height() - m->height) / 2;
  }

  bool mini_focused() {
    auto m = mini();
    if (!m) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    // The focus may sit on the top-level window or on one inside it.
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(d_)) {
      if (focus == m->window) return true;
      Window root_return, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d_, focus, &root_return, &parent, &children, &count)) return false;
      if (children) XFree(children);
      focus = parent;
    }
    return false;
  }

  int screen_width() { return DisplayWidth(d_, DefaultScreen(d_)); }
  int screen_height() { return DisplayHeight(d_, DefaultScreen(d_)); }

  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, symbol), down ? True : False, CurrentTime);
    XSync(d_, False);
  }

  // Control+Shift+letter: modifiers down, the letter down (the press) and,
  // unless `hold`, up again (the release), then the modifiers up.
  void press(KeySym letter) {
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(letter, true);
    key(letter, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
  }

  // The mini window exists (hidden) once the setup step has run.
  void wait_for_setup(AppProcess& app) {
    app.wait_loaded("main");
    ASSERT_TRUE(eventually([&] { return app.ask({{"probe", "setup"}})["setup_runs"] == 1; }));
    // Hidden and never shown, it has no X window yet: ask the shell.
    app.wait_loaded("corvala-mini");
  }

  DisplayPtr display_;
  Display* d_ = nullptr;
};

TEST_F(MiniShortcut, ShowsFocusedAndCentredHidesAndComesBackCentred) {
  AppProcess app;
  wait_for_setup(app);
  EXPECT_FALSE(mini_viewable()) << "created hidden";

  // The press alone brings it up.
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_o, true);
  ASSERT_TRUE(eventually([&] { return mini_viewable(); })) << "not shown on the press";
  ASSERT_TRUE(eventually([&] { return mini_centred(); }));
  auto shown = *mini();
  EXPECT_EQ(shown.width, 500);
  EXPECT_EQ(shown.height, 400);
  EXPECT_TRUE(eventually([&] { return mini_focused(); })) << "not focused";
  EXPECT_EQ(text_property(d_, shown.window, "WM_NAME"), "Corvala");
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d_, shown.window, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 380);
  EXPECT_EQ(hints.min_height, 280);

  // The release changes nothing; the next press hides the window. Once the
  // shell has seen the release, a request run on its main loop comes after
  // the handler.
  key(XK_o, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  ASSERT_TRUE(eventually([&] {
    const auto seen = app.ask({{"probe", "shortcuts"}})["value"];
    return std::find(seen.begin(), seen.end(), "Control+Shift+O released") != seen.end();
  }));
  app.ask({{"probe", "loaded"}, {"window", "main"}});
  XSync(d_, False);
  EXPECT_TRUE(mini_viewable()) << "the release put it away";
  press(XK_o);
  EXPECT_TRUE(eventually([&] { return !mini_viewable(); })) << "not hidden by the second press";
  EXPECT_EQ(mini()->window, shown.window) << "the same window, hidden";

  // Moved by the user, hidden and shown again: it comes back centred.
  press(XK_o);
  ASSERT_TRUE(eventually([&] { return mini_centred(); }));
  // The shell may still be settling its own placement: move until it stays.
  ASSERT_TRUE(eventually([&] {
    auto m = mini();
    if (m && m->x == 20 && m->y == 30) return true;
    XMoveWindow(d_, shown.window, 20, 30);
    XSync(d_, False);
    return false;
  })) << "the test could not move it";
  press(XK_o);
  ASSERT_TRUE(eventually([&] { return !mini_viewable(); }));
  press(XK_o);
  EXPECT_TRUE(eventually([&] { return mini_centred(); })) << "shown again where it was moved to";
  EXPECT_TRUE(eventually([&] { return mini_focused(); }));
}

TEST_F(MiniShortcut, ClosedByTheUserIsCreatedAgainByTheNextPress) {
  AppProcess app;
  wait_for_setup(app);
  press(XK_o);
  ASSERT_TRUE(eventually([&] { return mini_viewable(); }));
  const Window first = mini()->window;

  request_close(d_, first);
  ASSERT_TRUE(eventually([&] { return !mini().has_value(); })) << "the close button did not close it";

  press(XK_o);
  ASSERT_TRUE(eventually([&] { return mini_viewable(); })) << "not created again";
  EXPECT_NE(mini()->window, first);
  EXPECT_TRUE(eventually([&] { return mini_centred(); }));
  EXPECT_EQ(mini()->width, 500);
  EXPECT_TRUE(eventually([&] { return mini_focused(); }));
}

// Types lower-case letters and blanks the way a keyboard does.
void type_text(Display* d, const std::string& text) {
  for (char c : text) {
    const KeySym symbol = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
    const KeyCode code = XKeysymToKeycode(d, symbol);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  XSync(d, False);
}

TEST_F(MiniShortcut, ShownByTheShortcutItTakesTypedTextAtOnceAndEscapeHidesIt) {
  AppProcess app(true, true, AppProcess::Page::real);
  wait_for_setup(app);
  app.poll_js("corvala-mini", "return document.querySelector('.mini textarea') ? true : null;", 60s);
  const std::string kBox = "return document.querySelector('.mini textarea').value;";

  press(XK_o);
  ASSERT_TRUE(eventually([&] { return mini_viewable(); }));
  ASSERT_TRUE(eventually([&] { return mini_focused(); }));
  // No click into the window: the keys go straight to its prompt box.
  type_text(d_, "ravens");
  EXPECT_TRUE(eventually([&] { return app.js("corvala-mini", kBox) == "ravens"; }))
      << "typed text was lost: " << app.js("corvala-mini", kBox).dump();

  key(XK_Escape, true);
  key(XK_Escape, false);
  EXPECT_TRUE(eventually([&] { return !mini_viewable(); })) << "Escape did not hide it";
  // The page hears of the hiding after the window has gone (its web process
  // is told in turn); shown again before that, it would never know.
  const std::string kHiddenAndSelected =
      "const box = document.querySelector('.mini textarea');"
      "return document.visibilityState === 'hidden' && box.selectionStart === 0 &&"
      " box.selectionEnd === box.value.length;";
  EXPECT_TRUE(eventually([&] { return app.js("corvala-mini", kHiddenAndSelected) == true; }))
      << "the page did not select its prompt as it was hidden";

  // Shown again: what was typed is still there, selected, so new typing replaces it.
  press(XK_o);
  ASSERT_TRUE(eventually([&] { return mini_viewable(); }));
  ASSERT_TRUE(eventually([&] { return mini_focused(); }));
  EXPECT_EQ(app.js("corvala-mini", kBox), "ravens");
  type_text(d_, "crows");
  EXPECT_TRUE(eventually([&] { return app.js("corvala-mini", kBox) == "crows"; }))
      << app.js("corvala-mini", kBox).dump();
}

// A 1x1 picture, as the stand-in for the capture tool writes it.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x78\xe0\x20\x00\x00\x03\x34\x01"
    "\x31\xff\x23\x63\x0c\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);


// The mini window and the screenshot shortcut from both starting states: the
// window is off the screen for the whole selection (a shown one goes before
// the selection starts, a hidden one comes up once the capture has ended,
// captured or cancelled), and a second press during the selection starts
// nothing and toggles nothing.
TEST_F(MiniShortcut, ScreenshotShortcutKeepsTheMiniWindowOffTheScreenDuringTheSelection) {
  char pattern[] = "/tmp/corvala-mini-e2e.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "picture.png", std::ios::binary) << kPng;
  auto quoted = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
  {
    // Runs until the test lets it end, as a selection runs until the person is
    // done. A second one beside it fails at once, as the real tool does when
    // the first holds the pointer.
    std::ofstream tool(dir / "screencapture");
    tool << "#!/bin/sh\n"
         << "echo started >>" << quoted("starts") << "\n"
         << "mkdir " << quoted("busy") << " 2>/dev/null || exit 1\n"
         << "printf '%s\\n' \"$@\" >" << quoted("args") << "\n"
         << "while [ ! -e " << quoted("go") << " ]; do sleep 0.01; done\n"
         << "rm -f " << quoted("go") << "; rmdir " << quoted("busy") << "\n"
         << "[ -e " << quoted("cancel") << " ] && exit 1\n"
         << "cat " << quoted("picture.png") << " >\"$2\"\n";
  }
  fs::permissions(dir / "screencapture", fs::perms::owner_all);
  auto starts = [&] {
    std::ifstream in(dir / "starts");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  // The application inherits this PATH and finds the stand-in first.
  PathPrefix prefixed(dir);
  AppProcess app;
  wait_for_setup(app);
  app.js("main",
         "window.shots = []; window.failures = [];"
         "await window.__CORVALA__.listen('screenshot:captured', (e) => window.shots.push(e.payload));"
         "await window.__CORVALA__.listen('screenshot:error', (e) => window.failures.push(e.payload));"
         "return null;");

  // Shown once, the mini window has an X window of its own, whose mapping the
  // test follows from here on.
  press(XK_o);
  ASSERT_TRUE(eventually([&] { return mini_viewable(); }));
  press(XK_o);
  ASSERT_TRUE(eventually([&] { return !mini_viewable(); }));
  const Window mini_window = mini()->window;
  XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
  // The mappings of the mini window since the last call.
  auto mappings = [&] {
    XSync(d_, False);
    std::vector<std::string> seen;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.xany.send_event) continue;  // the withdrawal's copy for window managers
      if (e.type == MapNotify && e.xmap.window == mini_window) seen.push_back("map");
      if (e.type == UnmapNotify && e.xunmap.window == mini_window) seen.push_back("unmap");
    }
    return seen;
  };
  auto screenshot_presses = [&] {
    const auto seen = app.ask({{"probe", "shortcuts"}})["value"];
    return std::count(seen.begin(), seen.end(), "Control+Shift+S pressed");
  };

  struct Case {
    const char* name;
    bool shown;
    bool cancelled;
  };
  const Case cases[] = {
      {"captured, hidden at the press", false, false},
      {"captured, shown at the press", true, false},
      {"cancelled, hidden at the press", false, true},
      {"cancelled, shown at the press", true, true},
  };
  int started = 0, captured = 0, cancelled = 0;
  long presses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (mini_viewable() != c.shown) {
      press(XK_o);
      ASSERT_TRUE(eventually([&] { return mini_viewable() == c.shown; }));
    }
    if (c.cancelled) std::ofstream(dir / "cancel").flush();
    mappings();

    press(XK_s);
    ASSERT_TRUE(eventually([&] { return starts() == started + 1; })) << "the capture did not start";
    ++started;
    EXPECT_FALSE(mini_viewable()) << "on the screen when the selection started";

    // Pressed again while the selection runs. Once the shell has seen the
    // press, a request run on its main loop comes after the handler, which
    // has queued the press ahead of the capture's end.
    press(XK_s);
    presses += 2;
    ASSERT_TRUE(eventually([&] { return screenshot_presses() == presses; }));
    app.ask({{"probe", "loaded"}, {"window", "main"}});
    const auto at_press = c.shown ? std::vector<std::string>{"unmap"} : std::vector<std::string>{};
    EXPECT_EQ(mappings(), at_press) << "mapped while the selection runs";
    std::ofstream(dir / "go").flush();

    const auto heard = c.cancelled ? "return window.failures.length;" : "return window.shots.length;";
    const int ends = ++(c.cancelled ? cancelled : captured);
    ASSERT_TRUE(eventually([&] { return app.js("main", heard) == ends; })) << "the page heard no end";
    if (c.shown) {
      // Hidden still: the next toggle brings it up.
      press(XK_o);
      ASSERT_TRUE(eventually([&] { return mini_viewable(); }));
      EXPECT_EQ(mappings(), std::vector<std::string>{"map"}) << "mapped during the selection, or shown when it ended";
    } else {
      EXPECT_TRUE(eventually([&] { return mini_centred(); })) << "not shown once the capture had ended";
      EXPECT_TRUE(eventually([&] { return mini_focused(); }));
      EXPECT_EQ(mappings(), std::vector<std::string>{"map"}) << "mapped during the selection, or more than once";
    }
    EXPECT_EQ(starts(), started) << "the press during the selection started a capture";
    std::ifstream args(dir / "args");
    std::string flag, path;
    std::getline(args, flag);
    std::getline(args, path);
    EXPECT_EQ(flag, "-i");
    EXPECT_EQ(fs::path(path).filename().string().rfind("corvala_screenshot_", 0), 0u) << path;
    EXPECT_FALSE(fs::exists(path)) << "the picture was not deleted";
    std::error_code ignored;
    fs::remove(dir / "cancel", ignored);
  }

  EXPECT_EQ(app.js("main", "return window.shots[0];"),
            json::Value({{"data",
                          "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGN44CAAAAM0ATH/"
                          "I2MMAAAAAElFTkSuQmCC"}}));
  EXPECT_EQ(app.js("main", "return window.failures;"),
            json::Value::array({"screenshot cancelled", "screenshot cancelled"}));
}

}  // namespace
}  // namespace corvala::testing
