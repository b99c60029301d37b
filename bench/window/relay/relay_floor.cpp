// The relay benchmark's floor: a bare WebKitGTK window that reads the same
// streamed reply from the same stand-in local server and hands its lines to
// the page by the cheapest delivery WebKitGTK has (one call of a function the
// page already holds, the lines as one string argument, one call per turn
// while none is in flight), and a page that reads each line's text and
// appends it to the DOM. Nothing else: no bridge, no runtime, no events.
//
// Standard input: one async function body a line, run in the page; its JSON
// result is printed on one line (bench/window/relay/bench.py drives it). The
// page starts a reply with window.startReply(), which resolves, once the
// line marked done has been read and all text is in the DOM, with the
// milliseconds since the start.
// Linked with mimalloc as the program is, so that both UI processes allocate
// alike (the web processes are WebKit's own either way).
//   relay-floor PORT
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <mimalloc-new-delete.h>
#endif

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "../../shell/script_console.hpp"

namespace {

constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; }
  .conversation { height: 100%; overflow-y: auto; }
  .text { max-width: 48rem; white-space: pre-wrap; word-break: break-word; }
</style></head>
<body><div class="conversation"><div class="text" id="text"></div></div><script>
  const box = document.getElementById('text');
  let done = null, started = 0;
  window.startReply = () => new Promise((resolve) => {
    box.textContent = '';
    started = performance.now();
    done = resolve;
    window.webkit.messageHandlers.floor.postMessage('start');
  });
  // One call a turn: the lines that came since the last, as one string.
  window.floorLines = (text) => {
    let out = '', end = false;
    for (const line of text.split('\n')) {
      if (!line) continue;
      const value = JSON.parse(line);
      if (value.response) out += value.response;
      if (value.done) end = true;
    }
    if (out) box.append(out);
    if (end) done(performance.now() - started);
  };
</script></body></html>
)html";

constexpr std::string_view kCall = "window.floorLines(lines);";

WebKitWebView* view = nullptr;
int port = 0;

// One reply being read: the socket, the body's chunked framing undone, the
// complete lines not yet handed to the page.
struct Reply {
  int fd = -1;
  std::string in;        // received, not yet parsed
  bool headers = false;  // the head has been read
  std::size_t chunk_left = 0;  // bytes of the current chunk still to come
  bool crlf_next = false;      // the line end after a chunk's bytes
  bool ended = false;    // the last chunk (size 0) has been read
  bool closed = false;   // the server has closed the connection
  std::string body;      // de-chunked, not yet handed over
  bool in_flight = false;
} reply;

void deliver();

void delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  if (error) {
    std::fprintf(stderr, "floor: %s\n", error->message);
    g_error_free(error);
  }
  reply.in_flight = false;
  deliver();
}

// Hands every complete line to the page in one call, unless one is in flight.
void deliver() {
  if (reply.in_flight) return;
  const std::size_t end = reply.body.rfind('\n');
  if (end == std::string::npos) return;
  const std::size_t size = end + 1;
  char* text = static_cast<char*>(g_malloc(size + 1));
  std::memcpy(text, reply.body.data(), size);
  text[size] = '\0';
  reply.body.erase(0, size);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "lines",
                        g_variant_new_from_data(G_VARIANT_TYPE_STRING, text, size + 1, TRUE, g_free, text));
  GVariant* argument = g_variant_ref_sink(g_variant_builder_end(&arguments));
  reply.in_flight = true;
  webkit_web_view_call_async_javascript_function(view, kCall.data(), static_cast<gssize>(kCall.size()), argument,
                                                 nullptr, nullptr, nullptr, delivered, nullptr);
  g_variant_unref(argument);
}

// Undoes the chunked framing of what has been received.
void parse() {
  std::size_t at = 0;
  const std::string& in = reply.in;
  if (!reply.headers) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return;
    reply.headers = true;
    at = end + 4;
  }
  while (at < in.size() && !reply.ended) {
    if (reply.crlf_next) {
      if (in.size() - at < 2) break;
      at += 2;
      reply.crlf_next = false;
      continue;
    }
    if (reply.chunk_left > 0) {
      const std::size_t take = std::min(reply.chunk_left, in.size() - at);
      reply.body.append(in, at, take);
      at += take;
      reply.chunk_left -= take;
      reply.crlf_next = reply.chunk_left == 0;
      continue;
    }
    const std::size_t line_end = in.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::strtoul(in.c_str() + at, nullptr, 16);
    at = line_end + 2;
    if (size == 0) {
      reply.ended = true;
      break;
    }
    reply.chunk_left = size;
  }
  reply.in.erase(0, at);
}

gboolean on_readable(gint fd, GIOCondition, gpointer) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      reply.in.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    reply.closed = true;
    break;
  }
  parse();
  deliver();
  if (!reply.ended && !reply.closed) return G_SOURCE_CONTINUE;
  ::close(reply.fd);
  reply.fd = -1;
  return G_SOURCE_REMOVE;
}

void start_reply() {
  reply = Reply{};
  reply.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(reply.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("floor: connect");
    std::exit(1);
  }
  const int one = 1;
  ::setsockopt(reply.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string body = R"({"model":"llama3.2:latest","prompt":"floor","stream":true})";
  const std::string request = "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::write(reply.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::exit(1);
  ::fcntl(reply.fd, F_SETFL, ::fcntl(reply.fd, F_GETFL) | O_NONBLOCK);
  g_unix_fd_add(reply.fd, G_IO_IN, on_readable, nullptr);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { start_reply(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: relay-floor PORT\n");
    return 2;
  }
  port = std::atoi(argv[1]);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  view = WEBKIT_WEB_VIEW(widget);
  gtk_container_add(GTK_CONTAINER(window), widget);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  corvala::bench::attach_script_console(view);
  webkit_web_view_load_html(view, std::string(kPage).c_str(), "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
