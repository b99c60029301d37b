#pragma once
// Test control for end-to-end tests, compiled in only with CORVALA_E2E_HOOKS:
// when CORVALA_E2E_SOCKET names a path, the application listens there for
// JSON lines and answers each with one JSON line.
//   {"window": LABEL, "js": BODY}  runs BODY as an async function in the page
//   {"emit": NAME, "payload": V}   emits an event from a non-GUI thread
//   {"create": WINDOW_SETTINGS}    creates a window from a non-GUI thread
//   {"probe": "setup"} / {"probe": "answers"} / {"probe": "loaded", "window": LABEL}
#include <memory>

namespace corvala::shell::gtk {

class GtkApp;

#ifdef CORVALA_E2E_HOOKS
void start_e2e_control(const std::shared_ptr<GtkApp>& app);
#else
inline void start_e2e_control(const std::shared_ptr<GtkApp>&) {}
#endif

}  // namespace corvala::shell::gtk
