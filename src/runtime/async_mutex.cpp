/*
 * Implements the task mutex: lock() takes a free mutex at once, or queues a callback that later
 * resumes the waiter on its own executor. unlock() hands the mutex to the first queued waiter and
 * leaves locked_ true, so waiters get it in order. AsyncLock calls unlock() when it is released.
 */
#include "runtime/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvala::runtime {

namespace asio = boost::asio;

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
  if (this != &other) {
    // Gives up any mutex this lock already holds before taking over the other's.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void AsyncLock::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->unlock();
}

Task<AsyncLock> AsyncMutex::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock held(guard_);
        if (!locked_) {
          locked_ = true;
          // guard_ is dropped before resuming, so the resumed task can lock or unlock again
          // without blocking on it.
          held.unlock();
          asio::dispatch(std::move(handler));
          return;
        }
        // Resumed on the waiter's own executor once the holder lets go; the
        // mutex passes straight to it, so nobody can overtake.
        waiters_.emplace_back([h = std::move(handler)]() mutable {
          auto executor = asio::get_associated_executor(h);
          asio::post(executor, std::move(h));
        });
      },
      asio::use_awaitable);
  co_return AsyncLock(this);
}

void AsyncMutex::unlock() {
  std::unique_lock held(guard_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  // locked_ stays true: ownership passes straight to `next`, which is called outside guard_.
  held.unlock();
  next();
}

}  // namespace corvala::runtime
