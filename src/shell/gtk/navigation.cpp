// What a window may load: the application's own pages alone, in its top frame
// and in any other (a blank document too: it would leave the page without its
// bridge). A link to a web page elsewhere, clicked by the user, goes to the
// desktop's browser through the opener, as links in a desktop program do;
// every other navigation elsewhere is refused and the page stays.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>

#include "shell/gtk/gtk_app.hpp"

namespace corvala::shell::gtk {
namespace {

bool is_web_link(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

void refuse(const WebWindow& window, std::string_view uri, const char* what, const char* why) {
  // The origin alone: the rest of the address may carry secrets.
  const std::string_view origin = url_origin(uri);
  std::fprintf(stderr, "[shell] window `%s` refused %s to %.*s: %s\n", window.label.c_str(), what,
               static_cast<int>(origin.size()), origin.data(), why);
}

}  // namespace

bool GtkApp::decide_navigation(WebWindow& window, WebKitPolicyDecision* decision, bool new_window) {
  // Entered from a GLib signal: nothing may unwind past here; what throws is
  // refused.
  bool decided = false;
  try {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = requested ? requested : "";
    const bool own = is_page_url(uri);
    if (own && !new_window) return false;  // the engine's default: load it

    webkit_policy_decision_ignore(decision);
    decided = true;
    if (own) return true;  // windows are made by the program, never by its page
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      refuse(window, uri, "a navigation", "only the application's own pages load here");
    } else if (!webkit_navigation_action_is_user_gesture(action)) {
      refuse(window, uri, "a link", "it was not clicked by the user");
    } else if (!is_web_link(uri)) {
      refuse(window, uri, "a link", "only http and https links open in the desktop");
    } else {
      open_link(window, uri);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] window `%s` refused a navigation: %s\n", window.label.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] window `%s` refused a navigation\n", window.label.c_str());
  }
  if (!decided) webkit_policy_decision_ignore(decision);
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
