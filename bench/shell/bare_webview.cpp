// The baseline of the shell benchmark: one bare WebKitGTK window that serves
// the same embedded page the same way (own scheme, brotli assets, the policy
// header, website data in the same folders) and nothing else: no bridge, no
// plugins, no runtime, one script message handler that answers "greet" with a
// reply. Prints "loaded" on standard output when the page has loaded; then
// runs each line of standard input as the body of an async function in the
// page and prints the JSON of its result (or {"error": ...}) on one line.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "app/config/app_config.hpp"
#include "app/config/embedded_page.hpp"
#include "shell/assets.hpp"

#include "script_console.hpp"

namespace {

using namespace corvala;

shell::EmbeddedAssets assets;
std::string policy;
WebKitWebView* view = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  uri.remove_prefix(uri.find("://") + 3);
  const auto slash = uri.find('/');
  auto asset = shell::find_asset(assets, slash == std::string_view::npos ? "/" : uri.substr(slash));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->mime_type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy", shell::page_policy(policy, assets, asset->path).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The bare message-with-reply: {cmd: "greet", args: {name}} answered with the greeting.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  JSCValue* name = jsc_value_object_get_property(args, "name");
  char* text = jsc_value_to_string(name);
  const std::string greeting = std::string("Hello, ") + text + "! Welcome to Corvala Desktop!";
  g_free(text);
  g_object_unref(name);
  g_object_unref(args);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), greeting.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main() {
  assets = app::embedded_page();
#ifdef CORVALA_E2E_HOOKS
  if (const char* page = std::getenv("CORVALA_E2E_PAGE"); page && std::string_view(page) == "fixture") {
    assets = app::embedded_fixture_page();
  }
#endif
  policy = app::content_security_policy();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  // Website data where the program keeps its own: the same settings, another folder.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string base = std::string(data_home ? data_home : "/tmp") + "/bare-webview/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvala");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvala");
  webkit_web_context_register_uri_scheme(context, "corvala", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  view = WEBKIT_WEB_VIEW(widget);
  gtk_container_add(GTK_CONTAINER(window), widget);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  bench::attach_script_console(view);
  webkit_web_view_load_uri(view, "corvala://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
