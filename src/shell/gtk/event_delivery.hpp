#pragma once
// Carries the event queue to the windows on the main loop. One turn takes all
// that waits and hands each window one batch (the JSON text of its items, one
// call of a function the page has already, not a new script the engine would
// parse again each time); the next batch goes when the
// pages have run this one, so a page that falls behind holds the producers
// back (EventQueue::room) instead of scripts piling up in front of it. Knows
// windows only by serial and listeners: the web views are the caller's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_queue.hpp"

namespace corvala::shell::gtk {

// What may wait for the pages before the tasks that emit many events are held
// back: far more than a page runs in one go, little next to a web process.
inline constexpr std::size_t kEventRoomBytes = 1 << 20;

class EventDelivery : public std::enable_shared_from_this<EventDelivery> {
 public:
  struct Window {
    std::uint64_t serial;
    const Listeners* listeners;
  };
  // The windows there are now; main thread.
  using Windows = std::function<std::vector<Window>()>;
  // Hands `items` (EventBatch::items_for) to the window's page; `ran` must be
  // called on the main thread once the page has run them or cannot (it may be
  // called at once).
  using Ran = std::move_only_function<void()>;
  using Evaluate = std::function<void(std::uint64_t serial, std::string_view items, Ran ran)>;

  static std::shared_ptr<EventDelivery> create(std::size_t room_bytes, Windows windows, Evaluate evaluate);

  EventQueue& queue() { return *queue_; }
  // Main thread: a window that went away answers for nothing it was handed.
  void window_gone(std::uint64_t serial);

 private:
  EventDelivery(Windows windows, Evaluate evaluate);
  void deliver();
  void ran(std::uint64_t serial);

  Windows windows_;
  Evaluate evaluate_;
  std::shared_ptr<EventQueue> queue_;
  // Main thread only.
  std::vector<std::uint64_t> running_;  // windows whose batch has not come back
  bool delivering_ = false;
  std::string items_;  // reused from batch to batch
};

}  // namespace corvala::shell::gtk
