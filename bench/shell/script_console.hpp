#pragma once
// The control line of the benchmarks' bare web views: each line on standard
// input is the body of an async function run in the page, and its value comes
// back on standard output as one line of JSON ({"error": "…"} when it failed);
// "loaded" once the page has loaded; the end of the input ends the main loop.
// Nothing of the program's is in it, so that a floor can stay bare.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace corvala::bench {

inline void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline void script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print_line("{\"error\": " + json_string(error ? error->message : "script failed") + "}");
    if (error) g_error_free(error);
    return;
  }
  char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  print_line(text ? text : "null");
  g_free(text);
  g_object_unref(value);
}

inline gboolean on_script_line(GIOChannel* channel, GIOCondition, gpointer data) {
  char* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(data), line, static_cast<gssize>(length), nullptr,
                                                 nullptr, nullptr, nullptr, script_done, nullptr);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

// Says "loaded" when the view has loaded its page, and runs the lines of
// standard input in it.
inline void attach_script_console(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) print_line("loaded");
                   }),
                   nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_script_line, view);
}

}  // namespace corvala::bench
