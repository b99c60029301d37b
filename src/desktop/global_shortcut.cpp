#include "desktop/global_shortcut.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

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

// The end of a capture that the second shortcut started.
struct CaptureEnded {
  ScreenshotOutcome outcome;
  // The mini window was hidden at the press: it comes up now.
  bool show_mini = false;
};

struct Pending {
  std::shared_ptr<shell::AppHandle> app;
  std::variant<ShortcutEvent, CaptureEnded> item;
};

// Set from the press that starts a capture until that capture's end has been
// handled: a press meanwhile would start a second selection beside the first
// and toggle the mini window on the screen while the first one runs.
std::atomic<bool> capture_under_way{false};

Task<void> end_capture(std::shared_ptr<shell::AppHandle> app, CaptureEnded ended) {
  capture_under_way.store(false);
  report_screenshot(*app, std::move(ended.outcome));
  if (ended.show_mini) co_await show_mini_window(*app);
}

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
      if (auto* event = std::get_if<ShortcutEvent>(&next->item)) {
        co_await handle_global_shortcut(std::move(next->app), event->shortcut, event->state);
      } else {
        co_await end_capture(std::move(next->app), std::move(std::get<CaptureEnded>(next->item)));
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

// The capture; its outcome is emitted, and the mini window shown, in turn
// with the shortcuts pressed meanwhile.
Task<void> capture_then_end(std::shared_ptr<shell::AppHandle> app, bool show_mini) {
  ScreenshotOutcome outcome;
  try {
    outcome = co_await take_screenshot();
  } catch (const std::exception& e) {
    // The end is queued whatever happened: it lets the next press start a capture.
    outcome = std::unexpected(std::string("screencapture failed: ") + e.what());
  }
  shortcut_queue().push(Pending{std::move(app), CaptureEnded{std::move(outcome), show_mini}});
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
    if (capture_under_way.exchange(true)) co_return;
    // Shown, the mini window is put away before the selection starts, so that
    // it is not in the picture; hidden, it comes up once the capture ends.
    const bool shown = co_await mini_window_shown(*app);
    if (shown) (void)co_await app->hide_window(kMiniWindowLabel);
    runtime::spawn(capture_then_end(std::move(app), !shown));
  }
}

}  // namespace corvala::desktop
