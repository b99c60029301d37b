#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "runtime/fatal.hpp"

namespace corvala::shell::gtk {
namespace {

std::atomic<std::thread::id> main_thread_id;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::move_only_function<void()>*>(data);
  // Nothing may unwind through GLib, and nobody is left to answer here.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    fatal(fmt::format("a call on the main thread failed: {}", e.what()));
  } catch (...) {
    fatal("a call on the main thread failed");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::move_only_function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  queue_on_main(std::move(fn));
}

void queue_on_main(std::move_only_function<void()> fn) {
  auto* boxed = new std::move_only_function<void()>(std::move(fn));
  // An attached idle source is always queued (g_main_context_invoke would run
  // the call on this thread while nobody owns the context) and keeps FIFO order.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, boxed, free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace corvala::shell::gtk
