#include "desktop/global_shortcut.hpp"

#include <deque>
#include <optional>
#include <mutex>

#include <fmt/format.h>

#include "desktop/mini_window.hpp"
#include "desktop/screenshot/screenshot.hpp"
#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"

namespace corvala::desktop {
namespace {

shell::Shortcut parse_or_die(const char* text) {
  auto shortcut = shell::parse_shortcut(text);
  if (!shortcut) fatal(fmt::format("valid shortcut: {}", shortcut.error()));
  return *shortcut;
}

// The one parse of the process.
const GlobalShortcuts& registered() {
  static const GlobalShortcuts shortcuts{parse_or_die(kToggleMiniShortcut), parse_or_die(kScreenshotShortcut)};
  return shortcuts;
}

struct ShortcutEvent {
  shell::Shortcut shortcut;
  shell::ShortcutState state;
};

struct Pending {
  std::shared_ptr<shell::AppHandle> app;
  // A press or release, or nothing for the toggle that follows a capture.
  std::optional<ShortcutEvent> event;
};

// The shortcuts not yet handled; one task works through them while any wait.
class ShortcutQueue {
 public:
  void push(Pending pending) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(pending));
      if (draining_) return;
      draining_ = true;
    }
    // Outside the lock: pushed from a runtime thread (a capture that ended),
    // the task may start at once on this thread, and it takes the lock.
    runtime::spawn(drain());
  }

 private:
  Task<void> drain() {
    for (;;) {
      auto next = take();
      if (!next) co_return;
      if (next->event) {
        co_await handle_global_shortcut(std::move(next->app), next->event->shortcut, next->event->state);
      } else {
        co_await toggle_mini_window(*next->app);
      }
    }
  }

  // The oldest shortcut, or nothing (and the queue's task ends) when none waits.
  std::optional<Pending> take() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      draining_ = false;
      return std::nullopt;
    }
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    return next;
  }

  std::mutex mutex_;
  std::deque<Pending> pending_;
  bool draining_ = false;
};

ShortcutQueue& shortcut_queue() {
  static auto* queue = new ShortcutQueue();  // outlives the workers' last task
  return *queue;
}

// The capture, then the toggle, in turn with the shortcuts pressed meanwhile:
// shown at the start, the mini window would be in the picture.
Task<void> capture_then_toggle(std::shared_ptr<shell::AppHandle> app) {
  co_await capture_screenshot(app);
  shortcut_queue().push(Pending{std::move(app), std::nullopt});
}

}  // namespace

const GlobalShortcuts& global_shortcuts() { return registered(); }

void queue_global_shortcut(std::shared_ptr<shell::AppHandle> app, shell::Shortcut shortcut,
                           shell::ShortcutState state) {
  shortcut_queue().push(Pending{std::move(app), ShortcutEvent{std::move(shortcut), state}});
}

Task<void> handle_global_shortcut(std::shared_ptr<shell::AppHandle> app, shell::Shortcut shortcut,
                                  shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) co_return;
  if (shortcut == registered().toggle_mini) {
    co_await toggle_mini_window(*app);
  } else if (shortcut == registered().screenshot) {
    runtime::spawn(capture_then_toggle(std::move(app)));
  }
}

}  // namespace corvala::desktop
