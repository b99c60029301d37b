/*
 * Runs a task on the runtime from a plain thread and blocks until it ends, ending the process
 * through fatal() when the timeout passes first.
 */
#pragma once
// Runs one task on the real runtime and waits for its value.
#include <chrono>
#include <future>

#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"

namespace corvala::testing {

template <class T>
T run_task(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  // Shared with the spawned coroutine so the promise lives as long as the coroutine needs it,
  // whichever side finishes first.
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  runtime::spawn([done, task = std::move(task)]() mutable -> Task<void> { done->set_value(co_await std::move(task)); });
  if (future.wait_for(timeout) != std::future_status::ready) corvala::fatal("test: a task did not end in time");
  return future.get();
}

// Same as the template for tasks with no value, where only completion is signalled.
inline void run_task(Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  runtime::spawn([done, task = std::move(task)]() mutable -> Task<void> {
    co_await std::move(task);
    done->set_value();
  });
  if (future.wait_for(timeout) != std::future_status::ready) corvala::fatal("test: a task did not end in time");
}

}  // namespace corvala::testing
