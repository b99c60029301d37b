// The application's own scheme: every page request is answered from the embedded set.
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_app.hpp"

namespace corvala::shell::gtk {

// ---- the page's scheme ---------------------------------------------------

void GtkApp::serve_page_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (auto sep = uri.find("://"); sep != std::string_view::npos) uri.remove_prefix(sep + 3);
  const auto slash = uri.find('/');
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : uri.substr(slash);

  auto asset = find_asset(context_.assets, path);
  // An unknown path finishes the request with a not-found GIO error instead of a response.
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page asset for %.*s",
                                static_cast<int>(path.size()), path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is read before the bytes are wrapped. Each reference is dropped as soon as its holder
  // (the stream, then the response) has taken its own.
  const auto size = static_cast<gint64>(asset->bytes.size());
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  // Only HTML assets get a Content-Security-Policy, built for that asset's own path.
  if (asset->mime_type == "text/html") {
    const std::string policy = page_policy(context_.content_security_policy, context_.assets, asset->path);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace corvala::shell::gtk
