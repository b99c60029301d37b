#pragma once
// An application without windows: events and window operations are recorded
// (and optionally handed to an observer as they happen). Used by the tests and
// by the headless command runner.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace corvala::shell {

struct RecordedEvent {
  std::string name;
  json::Record payload;
};

struct RecordedWindowOp {
  std::string label;
  std::string op;  // "create", "show", "hide", "focus", "center", "is_visible"
};

struct HeadlessWindow {
  WindowSettings settings;
  bool visible = false;
};

class HeadlessApp : public AppHandle {
 public:
  HeadlessApp() = default;

  // Called for every event and window operation, one at a time in the order
  // they are recorded, outside the lock of the recordings: an observer may
  // read them, or call the application again from its own thread.
  std::function<void(const RecordedEvent&)> on_event;
  std::function<void(const RecordedWindowOp&)> on_window_op;

  // Failure injection for window creation (the error text creation answers).
  void fail_window_creation(std::optional<std::string> error);
  void fail_visibility_query(bool fail);
  void set_updater_settings(std::optional<UpdaterSettings> settings);
  // Simulates the user closing a window.
  void close_window(std::string_view label);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedWindowOp> window_ops() const;
  std::optional<HeadlessWindow> window(std::string_view label) const;

  // Waits until at least `count` events have been recorded, or the timeout.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

  // Each completes at once, on the asking task's thread.
  Task<bool> has_window(std::string label) override;
  Task<std::expected<void, std::string>> create_window(WindowSettings settings) override;
  Task<std::expected<void, std::string>> show_window(std::string label) override;
  Task<std::expected<void, std::string>> hide_window(std::string label) override;
  Task<std::expected<void, std::string>> focus_window(std::string label) override;
  Task<std::expected<void, std::string>> center_window(std::string label) override;
  Task<std::expected<bool, std::string>> is_window_visible(std::string label) override;
  std::optional<UpdaterSettings> updater_settings() const override;

 protected:
  std::expected<void, std::string> emit_to_all(std::string_view event, const json::Record& payload) override;

 private:
  // Records the operation, runs `body` under mutex_, then tells the observer.
  template <class Body>
  auto window_op(std::string_view label, std::string_view op, Body body);
  HeadlessWindow* find(std::string_view label);  // with mutex_ held

  // Taken before mutex_ by every call that records, and held while its
  // observer runs: recording and observing happen in one order.
  std::recursive_mutex order_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<RecordedWindowOp> ops_;
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::optional<std::string> creation_error_;
  bool visibility_fails_ = false;
  std::optional<UpdaterSettings> updater_;
};

}  // namespace corvala::shell
