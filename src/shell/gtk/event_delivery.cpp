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
  for (const Window& window : windows_()) {
    script_.clear();
    // The calls around each payload take a few dozen bytes.
    script_.reserve(batch.text_size() + 64 * batch.size());
    batch.script_for(window.serial, *window.listeners, script_);
    if (script_.empty()) continue;
    running_.push_back(window.serial);
    evaluate_(window.serial, script_, [weak = weak_from_this(), serial = window.serial] {
      if (auto self = weak.lock()) self->ran(serial);
    });
  }
  delivering_ = false;
  queue_->give_back(std::move(batch));
  // The script's buffer is kept for the next batch, up to a full queue's worth.
  if (script_.capacity() > 4 * kEventRoomBytes) std::string().swap(script_);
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
