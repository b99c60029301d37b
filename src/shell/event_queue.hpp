#pragma once
// What waits for the windows, in the order it was queued: events (for every
// window that listens to them, or for one window) and items of their own
// (answers, for one window). The GUI thread takes all of it at once and hands
// each window one batch (the JSON text of its items, bridge.hpp); until the
// pages have run it, what comes next waits here. A producer of many events awaits `room()` before each, so pages that
// fall behind slow it down instead of the queue growing without end.
// Thread-safe, apart from what says "GUI thread".
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "runtime/task.hpp"

namespace corvala::shell {

using Listeners = std::map<std::uint64_t, std::string>;  // listener id -> event name

// Events and items in the order they were added, each written out as it
// comes: one turn's worth of the queue as taken by the GUI thread, or the
// events one task emits in a row, handed to the queue together.
class EventBatch {
 public:
  bool empty() const { return entries_.empty(); }
  std::size_t text_size() const { return text_.size(); }
  std::size_t text_capacity() const { return text_.capacity(); }
  std::size_t size() const { return entries_.size(); }
  void clear();
  // Room for a batch of this size, which clear() keeps.
  void reserve(std::size_t text_bytes, std::size_t events) {
    text_.reserve(text_bytes);
    entries_.reserve(events);
  }

  // An event for every window (`window` 0) or the window with that serial;
  // `event` is a valid event name (event_name.hpp).
  void add_event(std::string_view event, const json::Record& payload, std::uint64_t window = 0);
  // The same with the payload's text written by `write(std::string& out)`,
  // which appends one JSON value to `out`, as script_text would write it.
  // With no `event`, what `write` appends is an item of its own.
  template <class Write>
  void add_written_event(std::string_view event, Write&& write, std::uint64_t window = 0) {
    const std::size_t offset = text_.size();
    text_ += event;
    write(text_);
    entries_.push_back({window, offset, static_cast<std::uint32_t>(event.size()), text_.size() - offset});
  }
  // Each event in order (items of their own are skipped): its name and the
  // JSON text of its payload.
  template <class Visit>
  void for_each_event(Visit&& visit) const {
    const std::string_view text(text_);
    for (const Entry& entry : entries_) {
      if (entry.name_size == 0) continue;
      visit(text.substr(entry.offset, entry.name_size),
            text.substr(entry.offset + entry.name_size, entry.size - entry.name_size));
    }
  }

  // Appends what window `serial` gets of this batch to `out`, as one JSON
  // array: its events that have listeners there (a run of one name is one
  // item, as event_item writes it for one event) and its items of their own,
  // all in queue order. Nothing when nothing in the batch is for it.
  void items_for(std::uint64_t serial, const Listeners& listeners, std::string& out) const;

 private:
  friend class EventQueue;
  struct Entry {
    std::uint64_t window;   // 0: every window
    std::size_t offset;     // into text_: the event name, then the payload text; or the item
    std::uint32_t name_size;  // 0 for an item of its own
    std::size_t size;
  };
  std::string text_;
  std::vector<Entry> entries_;
};

class EventQueue : public std::enable_shared_from_this<EventQueue> {
 public:
  // `room_bytes` bounds what may wait before producers that ask for room wait
  // too. `wake` asks the GUI thread for one delivery (take, then finish) on a
  // later turn; it is called, outside the lock, when something is queued
  // while no delivery is asked for or under way.
  static std::shared_ptr<EventQueue> create(std::size_t room_bytes, std::function<void()> wake);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues an event for every window (`window` 0) or for the window with that
  // serial; the payload is written out here, on the caller's thread. `event`
  // is a valid event name (event_name.hpp).
  void push_event(std::string_view event, const json::Record& payload, std::uint64_t window = 0);
  // Queues all of `batch`, in its order, under one lock, and empties it.
  void push(EventBatch& batch);
  // Queues an item of its own (the JSON text of one, answer_item) for one window.
  void push_item(std::uint64_t window, std::string_view item);

  // Resumes once what waits is under the bound: at once when it is, else when
  // the GUI thread takes the queue. Cancellable (a cancelled wait throws).
  Task<void> room();

  // GUI thread: takes all that waits; producers waiting for room go on.
  EventBatch take();
  // GUI thread: the batch taken last has reached its pages. When more has
  // been queued meanwhile, another delivery is asked for at once.
  void finish();
  // Any thread: a batch that has been handed to the pages; its buffers take
  // the next events, so a fast stream does not grow a fresh buffer every turn.
  void give_back(EventBatch batch);

  std::size_t waiting_bytes() const { return waiting_bytes_.load(std::memory_order_relaxed); }

 private:
  struct Waiter;
  EventQueue(std::size_t room_bytes, std::function<void()> wake);
  void append(std::uint64_t window, std::string_view name, std::string_view text);
  // Runs `add` on what waits, under the lock, and asks for a delivery if none is.
  template <class Add>
  void queue_with(Add add);
  void cancel_waiter(std::uint64_t id);

  const std::size_t room_bytes_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  EventBatch waiting_;
  EventBatch spare_;  // emptied, its capacity kept
  std::atomic<std::size_t> waiting_bytes_{0};
  enum class Phase { idle, asked, delivering } phase_ = Phase::idle;
  std::vector<std::unique_ptr<Waiter>> waiters_;
  std::uint64_t next_waiter_ = 0;
};

}  // namespace corvala::shell
