/*
 * Holds the X CLIPBOARD selection for tests from a background thread that alone uses the display
 * once construction is done. own puts an offer in pending, wakes the thread by writing a byte to a
 * pipe, and blocks until the thread has installed the offer and taken ownership. The thread
 * answers SelectionRequest events with TARGETS, with the whole UTF8_STRING, or with an INCR
 * transfer sent in chunks of incr_chunk bytes as the requestor deletes each property. The
 * destructor sets stopping, wakes the thread, joins it, then closes the window, the display and
 * the pipe.
 */
#include "selection_owner.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

// After gtest: Xlib defines macros (Bool, None) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvala::testing {

struct SelectionOwner::Impl {
  Display* display = nullptr;
  Window window = 0;
  Atom clipboard = 0, utf8 = 0, targets = 0, incr = 0;
  int wake[2] = {-1, -1};

  std::mutex mutex;
  std::condition_variable owned;
  std::optional<SelectionOffer> pending;
  // requested counts calls to own, and done is raised to requested when a pending offer is
  // installed; if two calls overlap, the later offer replaces the earlier one and both waiters
  // return once it is owned.
  std::uint64_t requested = 0, done = 0;
  bool stopping = false;
  std::thread thread;

  // The owner's side of the running INCR transfers, by requestor window.
  struct Transfer {
    Atom property;
    std::size_t sent = 0;
    bool finished = false;
  };
  std::map<Window, Transfer> transfers;
  SelectionOffer current;

  void serve() {
    for (;;) {
      // Events that Xlib has already queued are drained first, because poll on the connection's
      // descriptor would not report them.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char c;
        (void)::read(wake[0], &c, 1);
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (pending) {
          current = std::move(*pending);
          pending.reset();
          // Running INCR transfers belong to the old offer, so they are dropped.
          transfers.clear();
          XSetSelectionOwner(display, clipboard, window, CurrentTime);
          // XSync makes sure the server has processed the ownership change before own returns.
          XSync(display, False);
          done = requested;
          owned.notify_all();
        }
      }
    }
  }

  void handle(const XEvent& event) {
    if (event.type == SelectionRequest) answer(event.xselectionrequest);
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) next_chunk(event.xproperty);
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (request.target == targets) {
      // UTF8_STRING is listed only when the offer has UTF-8 text; otherwise only the first atom of
      // the list is written.
      Atom list[2] = {targets, utf8};
      XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list), current.utf8 ? 2 : 1);
    } else if (request.target == utf8 && current.utf8 && current.incr_chunk == 0) {
      XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(current.bytes.data()),
                      static_cast<int>(current.bytes.size()));
    } else if (request.target == utf8 && current.utf8) {
      // Watching the requestor's property changes is how the deletions that ask for each next
      // chunk are noticed.
      XSelectInput(display, request.requestor, PropertyChangeMask);
      long size = static_cast<long>(current.bytes.size());
      XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      transfers[request.requestor] = Transfer{request.property};
    } else {
      // A None property tells the requestor that the target is refused.
      reply.property = None;
    }
    XEvent out{};
    out.xselection = reply;
    XSendEvent(display, request.requestor, False, 0, &out);
    XFlush(display);
  }

  // The requestor deleted the property: it wants the next chunk.
  void next_chunk(const XPropertyEvent& event) {
    auto it = transfers.find(event.window);
    if (it == transfers.end() || it->second.property != event.atom) return;
    auto& t = it->second;
    if (t.finished) {
      transfers.erase(it);
      return;
    }
    // For 10 bytes in chunks of 4, this sends 4, 4, 2 and then 0 bytes; the empty chunk ends the
    // transfer, and the next deletion erases its entry.
    std::size_t n = std::min(current.incr_chunk, current.bytes.size() - t.sent);
    XChangeProperty(display, event.window, t.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(current.bytes.data() + t.sent), static_cast<int>(n));
    t.sent += n;
    if (n == 0) t.finished = true;
    XFlush(display);
  }
};

SelectionOwner::SelectionOwner() : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  m.display = XOpenDisplay(nullptr);
  // Without a display, the failure is recorded and display stays null, so own and the destructor
  // do nothing.
  if (!m.display) {
    ADD_FAILURE() << "no X display: run under tests/support/with-xvfb";
    return;
  }
  m.window = XCreateSimpleWindow(m.display, DefaultRootWindow(m.display), 0, 0, 1, 1, 0, 0, 0);
  m.clipboard = XInternAtom(m.display, "CLIPBOARD", False);
  m.utf8 = XInternAtom(m.display, "UTF8_STRING", False);
  m.targets = XInternAtom(m.display, "TARGETS", False);
  m.incr = XInternAtom(m.display, "INCR", False);
  if (::pipe(m.wake) != 0) ADD_FAILURE() << "pipe failed";
  // The thread starts last, after the window, the atoms and the pipe exist.
  m.thread = std::thread([&m] { m.serve(); });
}

SelectionOwner::~SelectionOwner() {
  auto& m = *impl_;
  if (!m.display) return;
  {
    std::lock_guard lock(m.mutex);
    m.stopping = true;
  }
  (void)::write(m.wake[1], "x", 1);
  m.thread.join();
  XDestroyWindow(m.display, m.window);
  XCloseDisplay(m.display);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
}

void SelectionOwner::own(SelectionOffer offer) {
  auto& m = *impl_;
  if (!m.display) return;
  std::unique_lock lock(m.mutex);
  m.pending = std::move(offer);
  auto ticket = ++m.requested;
  (void)::write(m.wake[1], "x", 1);
  // Returns once the thread has installed this offer or a later one.
  m.owned.wait(lock, [&] { return m.done >= ticket; });
}

}  // namespace corvala::testing
