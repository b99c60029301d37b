// Start-up of the real executable under a private X display.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_process.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) throw std::runtime_error("no X display");
  return display;
}

std::string text_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  XTextProperty prop{};
  std::string out;
  if (XGetTextProperty(d, w, &prop, atom) && prop.value) {
    out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return out;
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

}  // namespace
}  // namespace corvala::testing
