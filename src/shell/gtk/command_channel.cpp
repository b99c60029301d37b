// The command channel with the page: messages in, answers and events out.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "shell/bridge.hpp"
#include "shell/event_name.hpp"
#include "shell/gtk/e2e_control.hpp"
#include "shell/gtk/event_delivery.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"

namespace corvala::shell::gtk {
namespace {

// Error text shared by emit_to_window and call_page_function when find_window finds no window with
// the given label.
std::string unknown_window(std::string_view label) { return fmt::format("window `{}` not found", label); }

// Guarantees one answer per call: a reply dropped unused answers an error. The
// first answer wins; it may come from a worker while the main thread, having
// caught a throw, answers too.
class PendingAnswer {
 public:
  // The app is held weakly, so a pending answer never keeps the app alive; an answer whose app is
  // gone by the time the posted task runs is dropped there.
  PendingAnswer(std::weak_ptr<GtkApp> app, std::uint64_t serial, std::uint64_t id, std::string command)
      : app_(std::move(app)), serial_(serial), id_(id), command_(std::move(command)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  // Runs when the last owner lets go: the Reply lambdas from reply_of and handle_message's
  // `pending`. A command that dropped its reply unanswered thus still answers the page, but only
  // if no send came first.
  ~PendingAnswer() { send(std::unexpected(fmt::format("command {} ended without an answer", command_))); }

  void send(CommandResult result) {
    // exchange returns the previous flag, so of any racing senders only the first sees false and
    // goes on; later answers, including this destructor's, are dropped.
    if (answered_.exchange(true)) return;
    // Posted to the main thread, so deliver_answer looks up the window there, whatever thread the
    // command answered on.
    post_to_main([app = app_, serial = serial_, id = id_, result = std::move(result)] {
      if (auto locked = app.lock()) locked->deliver_answer(serial, id, result);
    });
  }

 private:
  std::weak_ptr<GtkApp> app_;
  // The window's serial and the call's id within that page: together they route the answer back.
  std::uint64_t serial_, id_;
  std::string command_;
  std::atomic<bool> answered_ = false;
};

// Turns the exception being handled into text: a std::exception's what(), anything else a fixed
// phrase.
std::string what_failed(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// Every copy of the Reply shares the PendingAnswer, so its destructor's error answer waits until
// the last holder is gone.
Reply reply_of(std::shared_ptr<PendingAnswer> pending) {
  return [pending = std::move(pending)](CommandResult result) { pending->send(std::move(result)); };
}

}  // namespace

// ---- events --------------------------------------------------------------

std::expected<void, std::string> GtkApp::emit_to_all(std::string_view event, const json::Record& payload) {
  // Queued, not awaited: a stream's events must not hold a worker each, and
  // the queue keeps them in order with the answers queued after them. The
  // payload is written out here, on the caller's thread, and crosses as text.
  events_->queue().push_event(event, payload);
  return {};
}

// Goes through in one push, under one lock, in the batch's order; push leaves `events` empty for
// the caller to fill again.
std::expected<void, std::string> GtkApp::emit_all_to_all(EventBatch& events) {
  events_->queue().push(events);
  return {};
}

// push_event needs a valid name, so it is checked here, and an unknown label answers an error
// rather than queuing for no window.
std::expected<void, std::string> GtkApp::emit_to_window(std::string_view label, std::string_view event,
                                                        const json::Record& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(invalid_event_name(event));
  }
  auto* window = find_window(label);
  if (!window) return std::unexpected(unknown_window(label));
  // The window's serial limits the event to that window; items_for still delivers it only to a
  // listener there.
  events_->queue().push_event(event, payload, window->serial);
  return {};
}

// ---- the command channel -------------------------------------------------

void GtkApp::add_commands(std::span<const BuiltinRow> rows) {
  // insert_or_assign: a later table's row with a name already present replaces the earlier one, so
  // the order tables are added in decides which runs.
  for (const auto& row : rows) commands_.insert_or_assign(std::string(row.name), row.run);
}

// The answer is bound to the window's serial, not to the window, so it can outlive the window;
// deliver_answer then finds nothing.
Reply GtkApp::make_reply(const WebWindow& window, std::uint64_t id, std::string command) {
  return reply_of(std::make_shared<PendingAnswer>(weak_from_this(), window.serial, id, std::move(command)));
}

void GtkApp::deliver_answer(std::uint64_t serial, std::uint64_t id, const CommandResult& result) {
  for (auto* window : windows()) {
    if (window->serial == serial) {
      // Queued behind whatever was queued for the window before it, so the page sees earlier
      // events before this answer.
      events_->queue().push_item(serial, answer_item(id, result));
      note_answer_delivered();
      return;
    }
  }
}

void GtkApp::handle_message(WebWindow& window, std::string_view json_text) {
  // Entered from a GLib signal: nothing may unwind past here. What throws
  // becomes that call's answer.
  std::shared_ptr<PendingAnswer> pending;
  try {
    auto message = read_bridge_message(json_text, launch_key_);
    if (!message) return;  // not ours to answer: no key, not the top frame, or not a call
    const char* uri = webkit_web_view_get_uri(window.view);
    if (!uri || !is_page_url(uri)) return;
    if (!message->call) {
      // An unreadable call still gets one answer under its message id; the name only shows in the
      // destructor's text, which the send here already preempts.
      pending = std::make_shared<PendingAnswer>(weak_from_this(), window.serial, message->id, "(unreadable)");
      pending->send(std::unexpected(fmt::format("the call could not be read: {}", message->call.error())));
      return;
    }
    BridgeCall& sent = *message->call;
    pending = std::make_shared<PendingAnswer>(weak_from_this(), window.serial, message->id, sent.cmd);
    Reply reply = reply_of(pending);
    // Built-ins go first, so the program's handler never sees a name the built-ins or the
    // permissions claim; run_builtin moves `reply` only when it runs the command.
    if (run_builtin(window, sent.cmd, sent.args, reply)) return;

    Call call{std::move(sent.cmd), std::move(sent.args), std::move(reply)};
    // No handler, or a handler returning false, answers "not found"; `call` is passed by
    // reference, so its reply is still there to answer with.
    if (!command_handler_ || !command_handler_(shared_from_this(), call)) {
      call.reply(std::unexpected(fmt::format("Command {} not found", call.name)));
    }
  } catch (...) {
    const std::string what = what_failed(std::current_exception());
    std::fprintf(stderr, "[shell] a call from window `%s` failed: %s\n", window.label.c_str(), what.c_str());
    // A command that had answered before the throw keeps that answer: answered_ makes this send a
    // no-op.
    if (pending) pending->send(std::unexpected(fmt::format("the call failed: {}", what)));
  }
}

bool GtkApp::run_builtin(WebWindow& window, const std::string& name, const json::Value& args, Reply& reply) {
  auto builtin = commands_.find(name);
  // Returning false only when the name is neither registered nor known to the permissions as a
  // built-in hands the call on; every other case answers through `reply` here.
  if (builtin == commands_.end() && !context_.permissions.is_builtin(name)) return false;
  if (!context_.permissions.allows(name, window.label)) {
    reply(std::unexpected(not_allowed_text(name, window.label)));
  } else if (builtin == commands_.end()) {
    reply(std::unexpected(fmt::format("command {} is not implemented by this shell", name)));
  } else {
    builtin->second(*this, window, args, std::move(reply));
  }
  return true;
}

void GtkApp::call_page_function(std::string_view label, const std::string& body,
                                std::function<void(std::expected<std::string, std::string>)> done) {
  auto* window = find_window(label);
  if (!window) {
    done(std::unexpected(unknown_window(label)));
    return;
  }
  // GLib's callback carries only a gpointer, so the callback is boxed on the heap; the completion
  // takes it back into a unique_ptr, freeing it after `done` runs.
  auto* boxed = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      window->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> done(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          // A failure without a GError still answers an error with a fixed text.
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*done)(std::unexpected(std::move(message)));
          return;
        }
        // An undefined result, or one jsc_value_to_json cannot write, reaches `done` as the JSON
        // text "null".
        std::string text = "null";
        if (!jsc_value_is_undefined(value)) {
          if (char* json = jsc_value_to_json(value, 0)) {
            text = json;
            g_free(json);
          }
        }
        g_object_unref(value);
        (*done)(std::move(text));
      },
      boxed);
}

}  // namespace corvala::shell::gtk
