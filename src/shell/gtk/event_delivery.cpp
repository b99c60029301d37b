#include "shell/gtk/event_delivery.hpp"

#include <algorithm>

#include "shell/gtk/main_thread.hpp"

namespace corvala::shell::gtk {

std::shared_ptr<EventDelivery> EventDelivery::create(std::size_t room_bytes, Windows windows, Evaluate evaluate) {
  std::shared_ptr<EventDelivery> delivery(new EventDelivery(std::move(windows), std::move(evaluate)));
  // Always a later turn, from the main thread too: a delivery never runs
  // inside the call that queued something.
  delivery->queue_ = EventQueue::create(room_bytes, [weak = std::weak_ptr(delivery)] {
    queue_on_main([weak] {
      if (auto self = weak.lock()) self->deliver();
    });
  });
  return delivery;
}

EventDelivery::EventDelivery(Windows windows, Evaluate evaluate)
    : windows_(std::move(windows)), evaluate_(std::move(evaluate)) {}

void EventDelivery::deliver() {
  EventBatch batch = queue_->take();
  delivering_ = true;
  std::size_t used = 0;
  for (const Window& window : windows_()) {
    items_.clear();
    // A run's ids and name take a few dozen bytes, a payload one comma.
    items_.reserve(batch.text_size() + 2 * batch.size() + 64);
    batch.items_for(window.serial, *window.listeners, items_);
    if (items_.empty()) continue;
    used = std::max(used, items_.size());
    running_.push_back(window.serial);
    evaluate_(window.serial, items_, [weak = weak_from_this(), serial = window.serial] {
      if (auto self = weak.lock()) self->ran(serial);
    });
  }
  delivering_ = false;
  queue_->give_back(std::move(batch));
  // The buffer is kept for the next batch while batches fill it, as the queue's are.
  if (items_.capacity() > 2 * std::max(kEventRoomBytes, used)) std::string().swap(items_);
  if (running_.empty()) queue_->finish();
}

void EventDelivery::ran(std::uint64_t serial) {
  auto it = std::find(running_.begin(), running_.end(), serial);
  if (it == running_.end()) return;
  running_.erase(it);
  if (running_.empty() && !delivering_) queue_->finish();
}

void EventDelivery::window_gone(std::uint64_t serial) { ran(serial); }

}  // namespace corvala::shell::gtk
