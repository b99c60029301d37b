#pragma once
// The application as every subsystem sees it: events to all windows, windows by
// label, managed state keyed by type, the data folder and the updater's
// settings. Thread-safe; window work is carried out on the GUI thread by the
// backend (gtk/), or recorded (headless/), while the asking task waits for
// the answer without holding a thread.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "runtime/task.hpp"
#include "shell/event_queue.hpp"

namespace corvala::shell {

struct WindowSettings {
  std::string label;
  std::string page = "index.html";  // an asset path of the embedded page, query allowed
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool centered = false;
  bool hide_on_escape = false;  // a quick-entry window: Escape puts it away
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key, base64 of the key file's text
};

// Type keys that work for incomplete types too (subsystems forward-declare
// the state they pass through).
using StateKey = const void*;
template <class T>
StateKey state_key() {
  static const char key = 0;
  return &key;
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Emits to every window. Fails, emitting nothing, when the name is not a
  // valid event name or the payload cannot be delivered.
  std::expected<void, std::string> emit(std::string_view event, const json::Record& payload);
  // Emits every event of `events` to every window, in their order: the events
  // a task writes one after another, handed over together (one crossing to
  // the GUI thread for all of them), and empties it. Fails, emitting nothing,
  // when a name is not a valid event name or the events cannot be delivered.
  std::expected<void, std::string> emit(EventBatch& events);

  // Resumes once the events emitted so far leave room for more. A task that
  // emits many awaits it before each, so windows that fall behind slow the
  // task down instead of its events piling up. At once where events do not
  // wait (the default). Cancellable.
  virtual Task<void> room_for_events();

  // Windows, by label. Each call is one request to the GUI thread; the task
  // resumes on the runtime with the answer. Arguments are taken by value: a
  // task may be awaited after the caller's copies are gone.
  virtual Task<bool> has_window(std::string label) = 0;
  virtual Task<std::expected<void, std::string>> create_window(WindowSettings settings) = 0;
  virtual Task<std::expected<void, std::string>> show_window(std::string label) = 0;
  virtual Task<std::expected<void, std::string>> hide_window(std::string label) = 0;
  virtual Task<std::expected<void, std::string>> focus_window(std::string label) = 0;
  virtual Task<std::expected<void, std::string>> center_window(std::string label) = 0;
  virtual Task<std::expected<bool, std::string>> is_window_visible(std::string label) = 0;

  // "$XDG_DATA_HOME/ai.corvala.desktop", else "~/.local/share/ai.corvala.desktop".
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const;

  virtual std::optional<UpdaterSettings> updater_settings() const { return std::nullopt; }

  // Managed state: one value per type, installed once.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_.try_emplace(state_key<T>(), std::static_pointer_cast<void>(std::move(value)));
  }

  // The installed value, or the not-managed text naming the argument key and
  // the command that asked.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view key, std::string_view command) const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(state_key<T>());
    if (it == state_.end()) return std::unexpected(not_managed_text(key, command));
    return std::static_pointer_cast<T>(it->second);
  }

  static std::string not_managed_text(std::string_view key, std::string_view command);

 protected:
  virtual std::expected<void, std::string> emit_to_all(std::string_view event, const json::Record& payload) = 0;
  // Takes the events, leaving `events` empty or not. By default one
  // emit_to_all each, the payload read back from its text.
  virtual std::expected<void, std::string> emit_all_to_all(EventBatch& events);

 private:
  mutable std::mutex state_mutex_;
  std::map<StateKey, std::shared_ptr<void>> state_;
};

}  // namespace corvala::shell
