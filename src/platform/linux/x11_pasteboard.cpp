#include "platform/linux/x11_pasteboard.hpp"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "text/utf8.hpp"

namespace corvala::platform {
namespace {

using Clock = std::chrono::steady_clock;

class X11Pasteboard final : public Pasteboard {
 public:
  X11Pasteboard(Display* display, X11PasteboardLimits limits) : display_(display), limits_(limits) {
    Window root = DefaultRootWindow(display_);
    // An unmapped window of our own receives the owner's answers.
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    incr_ = XInternAtom(display_, "INCR", False);
    property_ = XInternAtom(display_, "CORVALA_CLIPBOARD", False);
  }

  ~X11Pasteboard() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  std::optional<std::vector<PasteboardItem>> items() override {
    discard_pending_events();
    if (XGetSelectionOwner(display_, clipboard_) == None) return std::vector<PasteboardItem>{};

    auto deadline = Clock::now() + limits_.answer_limit;
    XConvertSelection(display_, clipboard_, utf8_, property_, window_, CurrentTime);
    XEvent event;
    bool answered = wait_for(event, deadline, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ &&
             e.xselection.selection == clipboard_;
    });
    if (!answered) return std::nullopt;
    // The owner has no UTF-8 text to give: one item without plain text.
    if (event.xselection.property == None) return std::vector<PasteboardItem>{PasteboardItem{}};
    return std::vector<PasteboardItem>{PasteboardItem{read_text(deadline)}};
  }

 private:
  struct Chunk {
    Atom type = None;
    int format = 0;
    std::string bytes;
    bool too_large = false;
  };

  void discard_pending_events() {
    XEvent event;
    while (XPending(display_) > 0) XNextEvent(display_, &event);
  }

  template <class Match>
  bool wait_for(XEvent& event, Clock::time_point deadline, Match match) {
    for (;;) {
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        if (match(event)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left) + 1);
    }
  }

  // Reads and deletes our property; bytes beyond the limit are not kept.
  Chunk take_property() {
    Chunk chunk;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long longs = static_cast<long>(limits_.max_text_bytes / 4 + 1);
    int status = XGetWindowProperty(display_, window_, property_, 0, longs, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data);
    if (status == Success) {
      chunk.type = type;
      chunk.format = format;
      if (data && format == 8) chunk.bytes.assign(reinterpret_cast<const char*>(data), count);
      if (format == 32) chunk.bytes.assign(4, '\0');  // INCR's size hint; its value is not needed
      chunk.too_large = after > 0;
    }
    if (data) XFree(data);
    // Deleting the property is also what asks an INCR owner for its next chunk.
    XDeleteProperty(display_, window_, property_);
    XFlush(display_);
    return chunk;
  }

  std::optional<std::string> read_text(Clock::time_point deadline) {
    Chunk first = take_property();
    if (first.type == incr_) return read_incremental(deadline);
    if (first.type != utf8_ || first.format != 8) return std::nullopt;
    if (first.too_large || first.bytes.size() > limits_.max_text_bytes) return std::nullopt;
    return text::utf8_lossy(first.bytes);
  }

  // INCR: the owner writes the text in chunks, each after we deleted the
  // last, and ends with an empty one. The transfer is carried to its end even
  // when the text is too long, so that the owner is left in a clean state.
  std::optional<std::string> read_incremental(Clock::time_point deadline) {
    std::string text;
    bool too_large = false;
    bool typed = true;
    for (;;) {
      XEvent event;
      bool arrived = wait_for(event, deadline, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!arrived) return std::nullopt;
      Chunk chunk = take_property();
      if (chunk.type != utf8_ || chunk.format != 8) typed = false;
      if (chunk.bytes.empty() && !chunk.too_large) break;
      too_large = too_large || chunk.too_large || text.size() + chunk.bytes.size() > limits_.max_text_bytes;
      if (!too_large) text += chunk.bytes;
    }
    if (too_large || !typed) return std::nullopt;
    return text::utf8_lossy(text);
  }

  Display* display_;
  X11PasteboardLimits limits_;
  Window window_;
  Atom clipboard_, utf8_, incr_, property_;
};

}  // namespace

std::unique_ptr<Pasteboard> open_x11_pasteboard(X11PasteboardLimits limits) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11Pasteboard>(display, limits);
}

std::unique_ptr<Pasteboard> open_general_pasteboard(std::size_t max_text_bytes) {
  return open_x11_pasteboard({max_text_bytes});
}

}  // namespace corvala::platform
