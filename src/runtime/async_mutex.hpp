#pragma once
// A mutex for tasks: a task waiting for it is suspended and holds no thread.
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/task.hpp"

namespace corvala::runtime {

class AsyncMutex;

// Holds the mutex until destroyed (or moved from and the target destroyed).
class AsyncLock {
 public:
  AsyncLock() = default;
  explicit AsyncLock(AsyncMutex* owner) : owner_(owner) {}
  AsyncLock(AsyncLock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  AsyncLock& operator=(AsyncLock&& other) noexcept;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  ~AsyncLock() { release(); }

  void release();

 private:
  AsyncMutex* owner_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits (without blocking a thread) until the mutex is free, then holds it.
  // Waiters are served in arrival order.
  Task<AsyncLock> lock();

 private:
  friend class AsyncLock;
  void unlock();

  std::mutex guard_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace corvala::runtime
