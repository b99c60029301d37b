/*
 * Stands in for the windowed application by keeping windows, window operations and emitted events
 * in memory behind one mutex, for tests to inspect. Tests can inject a creation error or a failing
 * visibility query, and can wait until enough events have arrived. Each window operation and each
 * event is recorded while order_ is held. The recording and any window change happen under mutex_,
 * and the on_window_op or on_event callback runs after mutex_ is released but before order_ is.
 */
#include "shell/headless/headless_app.hpp"

namespace corvala::shell {

// Passing nullopt clears the injected error, so later creations succeed again.
void HeadlessApp::fail_window_creation(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  creation_error_ = std::move(error);
}

void HeadlessApp::fail_visibility_query(bool fail) {
  std::lock_guard lock(mutex_);
  visibility_fails_ = fail;
}

void HeadlessApp::set_updater_settings(std::optional<UpdaterSettings> settings) {
  std::lock_guard lock(mutex_);
  updater_ = std::move(settings);
}

std::optional<UpdaterSettings> HeadlessApp::updater_settings() const {
  std::lock_guard lock(mutex_);
  return updater_;
}

void HeadlessApp::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Closing records no window operation and wakes no waiter; an unknown label is ignored.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedWindowOp> HeadlessApp::window_ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

std::optional<HeadlessWindow> HeadlessApp::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// The predicate is checked before waiting, so a count already reached (or zero) returns true at
// once; false means the timeout passed first.
bool HeadlessApp::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::expected<void, std::string> HeadlessApp::emit_to_all(std::string_view event, const json::Record& payload) {
  RecordedEvent recorded{std::string(event), payload};
  // Holding order_ through the callback keeps callbacks in the order the records were appended.
  // Because mutex_ is released first, a callback can call events() without deadlocking.
  std::lock_guard order(order_);
  {
    std::lock_guard lock(mutex_);
    events_.push_back(recorded);
  }
  if (on_event) on_event(recorded);
  changed_.notify_all();
  return {};
}

template <class Body>
auto HeadlessApp::window_op(std::string_view label, std::string_view op, Body body) {
  RecordedWindowOp recorded{std::string(label), std::string(op)};
  std::lock_guard order(order_);
  // The body runs under mutex_, so it may use find and windows_ directly. The operation is
  // recorded even when the body then fails, for example on an unknown label.
  auto result = [&] {
    std::lock_guard lock(mutex_);
    ops_.push_back(recorded);
    return body();
  }();
  if (on_window_op) on_window_op(recorded);
  return result;
}

// Takes no lock: only callers already holding mutex_ may use it.
HeadlessWindow* HeadlessApp::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

namespace {

std::unexpected<std::string> not_found(std::string_view label) {
  return std::unexpected(fmt::format("window `{}` not found", label));
}

}  // namespace

Task<bool> HeadlessApp::has_window(std::string label) {
  auto found = [&] {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != windows_.end();
  };
  co_return found();
}

Task<std::expected<void, std::string>> HeadlessApp::create_window(WindowSettings settings) {
  co_return window_op(settings.label, "create", [&]() -> std::expected<void, std::string> {
    // An injected creation error wins over the duplicate-label check, and neither adds a window.
    if (creation_error_) return std::unexpected(*creation_error_);
    if (windows_.find(settings.label) != windows_.end()) {
      return std::unexpected(fmt::format("a window with label `{}` already exists", settings.label));
    }
    // The window starts visible or hidden as its settings say.
    windows_.emplace(settings.label, HeadlessWindow{settings, settings.visible});
    return {};
  });
}

Task<std::expected<void, std::string>> HeadlessApp::show_window(std::string label) {
  co_return window_op(label, "show", [&]() -> std::expected<void, std::string> {
    auto* window = find(label);
    if (!window) return not_found(label);
    window->visible = true;
    return {};
  });
}

Task<std::expected<void, std::string>> HeadlessApp::hide_window(std::string label) {
  co_return window_op(label, "hide", [&]() -> std::expected<void, std::string> {
    auto* window = find(label);
    if (!window) return not_found(label);
    window->visible = false;
    return {};
  });
}

Task<std::expected<void, std::string>> HeadlessApp::focus_window(std::string label) {
  co_return window_op(label, "focus", [&]() -> std::expected<void, std::string> {
    if (!find(label)) return not_found(label);
    return {};
  });
}

Task<std::expected<void, std::string>> HeadlessApp::center_window(std::string label) {
  co_return window_op(label, "center", [&]() -> std::expected<void, std::string> {
    if (!find(label)) return not_found(label);
    return {};
  });
}

Task<std::expected<bool, std::string>> HeadlessApp::is_window_visible(std::string label) {
  co_return window_op(label, "is_visible", [&]() -> std::expected<bool, std::string> {
    auto* window = find(label);
    if (!window) return not_found(label);
    // The injected failure applies only to existing windows; an unknown label still answers not
    // found.
    if (visibility_fails_) return std::unexpected(std::string("the window did not answer"));
    return window->visible;
  });
}

}  // namespace corvala::shell
