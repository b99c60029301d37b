#pragma once
// A clipboard whose content the test sets. Every pasteboard opened from it
// reads the same content; reads and open pasteboards are counted so that a
// test can wait for "the loop has read again" or "the loop has ended" instead
// of sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.hpp"
#include "desktop/clipboard/clipboard_monitor.hpp"

namespace corvala::testing {

using Items = std::optional<std::vector<platform::PasteboardItem>>;

inline Items text_items(std::string text) { return std::vector{platform::PasteboardItem{std::move(text)}}; }

class ScriptedClipboard {
 public:
  void set(Items items) {
    std::lock_guard lock(state_->mutex);
    state_->items = std::move(items);
  }
  void set_text(std::string text) { set(text_items(std::move(text))); }
  void refuse_open(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuse = refuse;
  }

  desktop::OpenPasteboard opener() const {
    return [state = state_]() -> std::unique_ptr<platform::Pasteboard> {
      std::lock_guard lock(state->mutex);
      ++state->attempts;
      if (state->refuse) return nullptr;
      ++state->opened;
      ++state->open_now;
      state->changed.notify_all();
      return std::make_unique<Board>(state);
    };
  }

  std::size_t reads() const { return locked([](const State& s) { return s.reads; }); }
  std::size_t opened() const { return locked([](const State& s) { return s.opened; }); }
  std::size_t open_now() const { return locked([](const State& s) { return s.open_now; }); }
  std::size_t attempts() const { return locked([](const State& s) { return s.attempts; }); }

  // Waits until `pred(reads, opened, open_now)` holds; false after `limit`.
  bool wait(std::function<bool(std::size_t, std::size_t, std::size_t)> pred,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return pred(state_->reads, state_->opened, state_->open_now); });
  }

  // Waits until every read that may have seen the previous content is over
  // and a whole read (with its emit) has followed.
  bool wait_two_reads() const {
    auto from = reads();
    return wait([from](std::size_t r, std::size_t, std::size_t) { return r >= from + 2; });
  }

  bool wait_all_closed() const {
    return wait([](std::size_t, std::size_t, std::size_t open) { return open == 0; });
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    Items items = std::vector<platform::PasteboardItem>{};
    bool refuse = false;
    std::size_t reads = 0, opened = 0, open_now = 0, attempts = 0;
  };

  class Board : public platform::Pasteboard {
   public:
    explicit Board(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Board() override {
      std::lock_guard lock(state_->mutex);
      --state_->open_now;
      state_->changed.notify_all();
    }
    Items items() override {
      std::lock_guard lock(state_->mutex);
      ++state_->reads;
      state_->changed.notify_all();
      return state_->items;
    }

   private:
    std::shared_ptr<State> state_;
  };

  template <class F>
  std::size_t locked(F f) const {
    std::lock_guard lock(state_->mutex);
    return f(*state_);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvala::testing
