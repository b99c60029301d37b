#pragma once
// The one way onto the GTK main thread: queue a call on the default main
// context; callers that are on it already run the call directly.
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/task.hpp"

namespace corvala::shell::gtk {

// Records the calling thread as the main thread (start-up does this first).
void mark_main_thread();
bool is_main_thread();

// Queues `fn` on the main loop (runs it now when called on the main thread).
void post_to_main(std::move_only_function<void()> fn);
// Queues `fn` on the main loop from any thread, the main thread included: it
// runs on a later turn, after what is queued already.
void queue_on_main(std::move_only_function<void()> fn);

// Runs `fn` on the main thread and resumes the calling task on its own
// executor with the result; no thread waits meanwhile. What `fn` throws is
// caught on the main thread (it must not unwind through GLib) and rethrown in
// the task.
template <class F>
auto on_main(F fn) -> Task<std::invoke_result_t<F>> {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::optional<Stored> result;
  std::exception_ptr error;
  // The frame outlives the request: the task stays suspended until the
  // handler, posted back from the main thread, resumes it.
  auto request = [&](auto handler) {
    post_to_main([&, handler = std::move(handler)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          result.emplace(true);
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(request), asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

// Runs `fn` on the main thread and returns its result to the caller, which
// waits: for threads of their own (the test control), never a runtime worker.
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
