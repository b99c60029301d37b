#pragma once
// Small Xlib helpers for tests that look at the application's windows.
// Include it after every C++ header: Xlib defines macros (None, Bool, Status)
// that clash with them.
#include <memory>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvala::testing {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A text property of a window ("" when it has none).
inline std::string text_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  XTextProperty prop{};
  std::string out;
  if (XGetTextProperty(d, w, &prop, atom) && prop.value) {
    out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  return out;
}

// What a window manager sends when the user clicks a window's close button.
inline void request_close(Display* d, Window w) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &close);
  XSync(d, False);
}

}  // namespace corvala::testing
