// Start-up of the real executable under a private X display.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/e2e/app_process.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ headers.
#include <X11/Xatom.h>
#include "support/e2e/x11.hpp"
#include <X11/extensions/XTest.h>

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;

DisplayPtr open_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) throw std::runtime_error("no X display");
  return display;
}

// The mapped top-level window whose role is the window's label.
std::optional<Window> find_window_by_role(Display* d, const std::string& role) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count);
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
        text_property(d, children[i], "WM_WINDOW_ROLE") == role) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

TEST(ShellStartup, MainWindowIsTitledSizedCentredAndSetupRunsOnceAfterIt) {
  AppProcess app;
  app.wait_loaded("main");

  auto display = open_display();
  auto window = find_window_by_role(display.get(), "main");
  ASSERT_TRUE(window) << "no mapped main window";
  EXPECT_EQ(text_property(display.get(), *window, "WM_NAME"), "Corvala");

  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(display.get(), *window, &attrs));
  EXPECT_EQ(attrs.width, 1200);
  EXPECT_EQ(attrs.height, 800);
  // Centred on the virtual screen (there is no window manager to add a frame).
  const int screen_w = DisplayWidth(display.get(), DefaultScreen(display.get()));
  const int screen_h = DisplayHeight(display.get(), DefaultScreen(display.get()));
  EXPECT_EQ(attrs.x, (screen_w - 1200) / 2);
  EXPECT_EQ(attrs.y, (screen_h - 800) / 2);

  // The minimum size is what the window manager enforces; there is no maximum.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display.get(), *window, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 800);
  EXPECT_EQ(hints.min_height, 600);
  EXPECT_FALSE(hints.flags & PMaxSize);

  auto setup = app.ask({{"probe", "setup"}});
  EXPECT_EQ(setup["setup_runs"], 1);
  EXPECT_EQ(setup["main_existed"], true);
}

TEST(ShellStartup, ShortcutHeldByAnotherClientStopsStartUpBeforeAnyWindow) {
  auto display = open_display();
  const KeyCode o = XKeysymToKeycode(display.get(), XStringToKeysym("o"));
  XGrabKey(display.get(), o, ControlMask | ShiftMask, DefaultRootWindow(display.get()), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display.get(), False);

  AppProcess app(/*control=*/false);
  auto status = app.wait_exit(60s);
  ASSERT_TRUE(status) << "start-up did not stop";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << "status " << *status;
  const std::string err = app.stderr_text();
  EXPECT_NE(err.find("error while running the application: plugin global-shortcut failed to initialise: "
                     "shortcut Control+Shift+O is already registered by another application"),
            std::string::npos)
      << err;
  EXPECT_FALSE(find_window_by_role(display.get(), "main"));
}

TEST(ShellStartup, GrabbedShortcutsReportPressAndReleaseWhateverTheLockKeys) {
  AppProcess app;
  app.wait_loaded("main");
  auto display = open_display();
  Display* d = display.get();
  auto key = [d](const char* name, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(name)), down, CurrentTime);
  };
  auto chord = [&](const char* letter) {
    key("Control_L", true);
    key("Shift_L", true);
    key(letter, true);
    key(letter, false);
    key("Shift_L", false);
    key("Control_L", false);
  };
  // With the focus on the root window, only the grabs deliver the keys to us.
  XSetInputFocus(d, DefaultRootWindow(d), RevertToNone, CurrentTime);
  chord("o");
  key("Caps_Lock", true);  // CapsLock on: the shortcut is still the same shortcut
  key("Caps_Lock", false);
  chord("s");
  key("Caps_Lock", true);
  key("Caps_Lock", false);
  XSync(d, False);

  const json::Value expected = json::Value::array(
      {"Control+Shift+O pressed", "Control+Shift+O released", "Control+Shift+S pressed", "Control+Shift+S released"});
  json::Value seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = app.ask({{"probe", "shortcuts"}})["value"];
    if (seen.size() >= expected.size()) break;
    std::this_thread::sleep_for(20ms);  // polling for delivery, bounded by the deadline
  }
  EXPECT_EQ(seen, expected);
}

TEST(ShellStartup, WithoutAnyDisplayStartUpStopsWithAShortMessage) {
  AppProcess app(/*control=*/false, /*display=*/false);
  auto status = app.wait_exit(60s);
  ASSERT_TRUE(status) << "start-up did not stop";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << "status " << *status;
  EXPECT_NE(app.stderr_text().find("Corvala needs an X11 display, and none could be opened"), std::string::npos)
      << app.stderr_text();
}

}  // namespace
}  // namespace corvala::testing
