// The baseline of the shell benchmark: one bare WebKitGTK window that serves
// the same embedded page the same way (own scheme, brotli assets, the policy
// header) and nothing else: no bridge, no plugins, no runtime. Prints
// "loaded" on standard output when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/app_config.hpp"
#include "lib/embedded_page.hpp"
#include "shell/assets.hpp"

namespace {

using namespace corvala;

shell::EmbeddedAssets assets;
std::string policy;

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

}  // namespace

int main() {
  assets = lib::embedded_page();
#ifdef CORVALA_E2E_HOOKS
  if (const char* page = std::getenv("CORVALA_E2E_PAGE"); page && std::string_view(page) == "fixture") {
    assets = lib::embedded_fixture_page();
  }
#endif
  policy = lib::content_security_policy();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvala");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvala");
  webkit_web_context_register_uri_scheme(context, "corvala", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::puts("loaded");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvala://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
