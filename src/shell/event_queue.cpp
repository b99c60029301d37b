#include "shell/event_queue.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "shell/bridge.hpp"

namespace corvala::shell {
namespace {

namespace asio = boost::asio;
using Resume = std::move_only_function<void(boost::system::error_code)>;

// Resumes the waiting task on its own executor. The cancellation handler is
// cleared there, on the thread that may emit it, before the task goes on.
template <class Handler>
Resume resume_of(Handler handler) {
  return [handler = std::move(handler)](boost::system::error_code error) mutable {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), error]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(error);
    });
  };
}

}  // namespace

struct EventQueue::Waiter {
  std::uint64_t id;
  Resume resume;
};

// ---- the batch ---------------------------------------------------------------

void EventBatch::clear() {
  text_.clear();
  entries_.clear();
}

void EventBatch::add_event(std::string_view event, const json::Record& payload, std::uint64_t window) {
  add_written_event(event, [&](std::string& out) { append_script_text(out, payload); }, window);
}

void EventBatch::items_for(std::uint64_t serial, const Listeners& listeners, std::string& out) const {
  // The window's listeners by event name, each as the id list of its items.
  std::unordered_map<std::string_view, std::string> ids_by_name;
  for (const auto& [id, name] : listeners) {
    std::string& ids = ids_by_name[name];
    if (!ids.empty()) ids += ',';
    fmt::format_to(std::back_inserter(ids), "{}", id);
  }
  const std::string_view text(text_);
  const std::size_t start = out.size();
  // A stream's events come in runs of one name: a run is one item, its ids
  // and name written once, "[[ids],name,payload,payload...]".
  std::string_view run_name;  // the run open in `out`, if any
  auto item_start = [&] { out += out.size() == start ? '[' : ','; };
  auto close_run = [&] {
    if (!run_name.empty()) out += ']';
    run_name = {};
  };
  for (const Entry& entry : entries_) {
    if (entry.window != 0 && entry.window != serial) continue;
    if (entry.name_size == 0) {
      close_run();
      item_start();
      out += text.substr(entry.offset, entry.size);
      continue;
    }
    const auto name = text.substr(entry.offset, entry.name_size);
    if (name != run_name) {  // names are never empty
      auto ids = ids_by_name.find(name);
      if (ids == ids_by_name.end()) continue;  // unheard here; a run goes on past it
      close_run();
      item_start();
      out += "[[";
      out += ids->second;
      out += "],";
      append_script_string(out, name);
      run_name = name;
    }
    out += ',';
    out += text.substr(entry.offset + entry.name_size, entry.size - entry.name_size);
  }
  close_run();
  if (out.size() != start) out += ']';
}

// ---- the queue -----------------------------------------------------------------

std::shared_ptr<EventQueue> EventQueue::create(std::size_t room_bytes, std::function<void()> wake) {
  return std::shared_ptr<EventQueue>(new EventQueue(room_bytes, std::move(wake)));
}

EventQueue::EventQueue(std::size_t room_bytes, std::function<void()> wake)
    : room_bytes_(room_bytes), wake_(std::move(wake)) {}

EventQueue::~EventQueue() {
  for (auto& waiter : waiters_) waiter->resume(asio::error::operation_aborted);
}

void EventQueue::push_event(std::string_view event, const json::Record& payload, std::uint64_t window) {
  // Written out before the lock: producers on other threads do not wait for it.
  append(window, event, script_text(payload));
}

void EventQueue::push_item(std::uint64_t window, std::string_view item) { append(window, {}, item); }

void EventQueue::push(EventBatch& batch) {
  if (batch.empty()) return;
  queue_with([&](EventBatch& waiting) {
    const std::size_t shift = waiting.text_.size();
    waiting.text_ += batch.text_;
    for (EventBatch::Entry entry : batch.entries_) {
      entry.offset += shift;
      waiting.entries_.push_back(entry);
    }
  });
  // Copied, not swapped: each producer keeps a buffer of its own size, while
  // the queue's grow to a whole turn's worth.
  batch.clear();
}

void EventQueue::append(std::uint64_t window, std::string_view name, std::string_view text) {
  queue_with([&](EventBatch& waiting) { waiting.add_written_event(name, [&](std::string& out) { out += text; }, window); });
}

template <class Add>
void EventQueue::queue_with(Add add) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    add(waiting_);
    waiting_bytes_.store(waiting_.text_.size(), std::memory_order_relaxed);
    if (phase_ == Phase::idle) {
      phase_ = Phase::asked;
      wake = true;
    }
  }
  if (wake) wake_();
}

Task<void> EventQueue::room() {
  if (waiting_bytes() < room_bytes_) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      [this](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_unique<Waiter>(Waiter{0, resume_of(std::move(handler))});
        std::lock_guard lock(mutex_);
        if (waiting_.text_.size() < room_bytes_) {
          waiter->resume({});
          return;
        }
        waiter->id = ++next_waiter_;
        // The slot belongs to the waiting task; a cancellation arrives on its
        // thread, so it is set up here, before anything else can complete it.
        if (slot.is_connected()) {
          slot.assign([queue = weak_from_this(), id = waiter->id](asio::cancellation_type) {
            if (auto locked = queue.lock()) locked->cancel_waiter(id);
          });
        }
        waiters_.push_back(std::move(waiter));
      },
      asio::use_awaitable);
}

void EventQueue::cancel_waiter(std::uint64_t id) {
  std::unique_ptr<Waiter> cancelled;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if ((*it)->id == id) {
        cancelled = std::move(*it);
        waiters_.erase(it);
        break;
      }
    }
  }
  // Gone already when the GUI thread took the queue first: that completion stands.
  if (cancelled) cancelled->resume(asio::error::operation_aborted);
}

EventBatch EventQueue::take() {
  EventBatch batch;
  std::vector<std::unique_ptr<Waiter>> released;
  {
    std::lock_guard lock(mutex_);
    std::swap(batch, waiting_);
    std::swap(waiting_, spare_);
    waiting_bytes_.store(0, std::memory_order_relaxed);
    phase_ = Phase::delivering;
    released.swap(waiters_);
  }
  for (auto& waiter : released) waiter->resume({});
  return batch;
}

void EventQueue::give_back(EventBatch batch) {
  // Kept while turns fill it (many streams at once hand over far more than
  // the bound in one turn); let go once a turn needs much less.
  if (batch.text_.capacity() > 2 * std::max(room_bytes_, batch.text_.size())) return;
  batch.clear();
  std::lock_guard lock(mutex_);
  spare_ = std::move(batch);
}

void EventQueue::finish() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = !waiting_.empty();
    phase_ = wake ? Phase::asked : Phase::idle;
  }
  if (wake) wake_();
}

}  // namespace corvala::shell
