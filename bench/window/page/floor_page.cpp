// The floor of the send benchmark: the least a WebKitGTK window must do to
// send a chat's transcript to the local model server and show the first piece
// of the reply. One page with a button; its click posts the transcript (a
// string the benchmark put in the page beforehand) through a script message
// with reply; the main thread quotes it into the request body the program's
// back end sends (model, prompt, stream), writes the request to
// 127.0.0.1:11434 on a blocking socket, reads up to the first line of the
// reply, and answers the message with that line's text, which the page puts
// into the DOM. No bridge, no runtime, no framework.
//
// Prints "loaded" once the page has loaded, then runs each line of standard
// input as the body of an async function in the page and prints the JSON of
// its result (or {"error": ...}) on one line.
//   corvala-floor-page MODEL X Y   (the window's place on the screen)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/quote.hpp"

#include "../../shell/script_console.hpp"

namespace {

using namespace corvala;

WebKitWebView* view = nullptr;
std::string model;

constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { font: 14px sans-serif; margin: 0; display: flex; flex-direction: column; height: 100vh; }
#out { flex: 1; overflow-y: auto; padding: 12px; }
#out div { white-space: pre-wrap; margin: 8px 0; }
form { display: flex; gap: 8px; padding: 12px; }
textarea { flex: 1; }
</style></head><body>
<div id="out"></div>
<form><textarea rows="3"></textarea><button type="button" id="send">Send</button></form>
<script>
window.__prompt = '';
const out = document.getElementById('out');
document.getElementById('send').addEventListener('click', async () => {
  const piece = await window.webkit.messageHandlers.floor.postMessage(window.__prompt);
  const d = document.createElement('div');
  d.textContent = piece;
  out.appendChild(d);
  out.scrollTop = out.scrollHeight;
});
</script></body></html>)html";

// The first line of the reply's body; empty when there is none. The server
// answers with chunked framing: a size line, then the line itself.
std::string first_line(std::string_view body) {
  std::string request;
  request.reserve(body.size() + 160);
  request += "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nContent-Type: application/json\r\nContent-Length: ";
  request += std::to_string(body.size());
  request += "\r\n\r\n";
  request += body;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(11434);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Past the head, a chunk size line, then the first line of NDJSON.
    char buffer[16384];
    for (;;) {
      const auto head = received.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto size_end = received.find("\r\n", head + 4);
        if (size_end != std::string::npos && received.find('\n', size_end + 2) != std::string::npos) {
          const auto start = size_end + 2;
          received = received.substr(start, received.find('\n', start) - start);
          break;
        }
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        received.clear();
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* prompt = jsc_value_to_string(message);
  std::string body = "{\"model\":";
  json::append_quoted(body, model);
  body += ",\"prompt\":";
  json::append_quoted(body, prompt);
  body += ",\"stream\":true}";
  g_free(prompt);
  const std::string line = first_line(body);
  std::string piece;
  if (auto value = json::Value::parse(line, nullptr, false); value.is_object()) piece = value.value("response", "");
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), piece.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: corvala-floor-page MODEL X Y\n");
    return 2;
  }
  model = argv[1];
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);

  // The program's main window: 1200 × 800.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  view = WEBKIT_WEB_VIEW(widget);
  gtk_container_add(GTK_CONTAINER(window), widget);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  bench::attach_script_console(view);
  const std::string page(kPage);
  webkit_web_view_load_html(view, page.c_str(), "http://floor.localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
