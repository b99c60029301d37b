#pragma once
// The one way onto the GTK main thread: queue a call on the default main
// context; callers that are on it already run the call directly.
#include <functional>
#include <future>
#include <type_traits>

namespace corvala::shell::gtk {

// Records the calling thread as the main thread (start-up does this first).
void mark_main_thread();
bool is_main_thread();

// Queues `fn` on the main loop (runs it now when called on the main thread).
void post_to_main(std::move_only_function<void()> fn);

// Runs `fn` on the main thread and returns its result to the caller.
template <class F>
std::invoke_result_t<F> run_on_main(F fn) {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) return fn();
  std::promise<R> promise;
  auto result = promise.get_future();
  post_to_main([&promise, &fn]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise.set_value();
    } else {
      promise.set_value(fn());
    }
  });
  return result.get();
}

}  // namespace corvala::shell::gtk
