// What a window may load: the application's own pages alone. A link to
// anything else goes to the desktop's handler through the opener, as links in
// a desktop program do; every other navigation elsewhere is refused and the
// page stays.
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/gtk/gtk_app.hpp"

namespace corvala::shell::gtk {
namespace {

// Documents of no origin of their own (they take their creator's).
bool is_blank_document(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

}  // namespace

bool GtkApp::decide_navigation(WebWindow& window, WebKitPolicyDecision* decision, bool new_window) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = requested ? requested : "";
  const bool own = is_page_url(uri) || is_blank_document(uri);
  if (own && !new_window) return false;  // the engine's default: load it

  webkit_policy_decision_ignore(decision);
  if (own) return true;  // windows are made by the program, never by its page
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    open_link(window, uri);
  } else {
    const std::string_view origin = url_origin(uri);
    std::fprintf(stderr, "[shell] window `%s` refused a navigation to %.*s: only the application's own pages load here\n",
                 window.label.c_str(), static_cast<int>(origin.size()), origin.data());
  }
  return true;
}

void GtkApp::open_link(WebWindow& window, const std::string& uri) {
  // As if the window's page had asked the opener: its permissions and scope apply.
  Reply reply = [label = window.label](CommandResult result) {
    if (!result) std::fprintf(stderr, "[shell] a link in window `%s` was not opened: %s\n", label.c_str(),
                              result.error().c_str());
  };
  if (!run_builtin(window, "opener:open_url", json::Value{{"url", uri}}, reply)) {
    std::fprintf(stderr, "[shell] a link in window `%s` was not opened: there is no opener\n", window.label.c_str());
  }
}

}  // namespace corvala::shell::gtk
