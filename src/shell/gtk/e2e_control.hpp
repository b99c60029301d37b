#pragma once
// Test control for end-to-end tests, compiled in only with CORVALA_E2E_HOOKS:
// when CORVALA_E2E_SOCKET names a path, the application listens there for
// JSON lines and answers each with one JSON line.
//   {"window": LABEL, "js": BODY}  runs BODY as an async function in the page
//   {"emit": NAME, "payload": V}   emits an event from a non-GUI thread
//   {"create": WINDOW_SETTINGS}    creates a window from a non-GUI thread
//   {"load": URL, "window": LABEL} loads URL with the window's navigation policy
//                                  switched off for good (what a page of
//                                  another origin would see, were it let in)
//   {"probe": "setup"} / {"probe": "answers"} / {"probe": "loaded", "window": LABEL}
//   {"probe": "shortcuts"}          the global-shortcut events seen so far
//   {"probe": "listeners", "window": LABEL}  the events the window's page listens to
#include <memory>
#include <string>

namespace corvala::shell::gtk {

class GtkApp;

#ifdef CORVALA_E2E_HOOKS
void start_e2e_control(const std::shared_ptr<GtkApp>& app);
// Notes a global-shortcut event ("Control+Shift+O pressed") for the probe.
void note_shortcut_event(std::string text);
// Main thread only: the setup step is about to run (and whether the main
// window exists by then); an answer reached its page.
void note_setup_run(bool main_window_exists);
void note_answer_delivered();
#else
inline void start_e2e_control(const std::shared_ptr<GtkApp>&) {}
inline void note_shortcut_event(std::string) {}
inline void note_setup_run(bool) {}
inline void note_answer_delivered() {}
#endif

}  // namespace corvala::shell::gtk
