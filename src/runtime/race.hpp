#pragma once
// "Whichever ends first": the other side is cancelled (asio's awaitable operators).
#include <optional>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/runtime.hpp"

namespace corvala::runtime {

// Waits for whichever of two pieces of work ends first; the other is cancelled
// at its next suspension point. The variant's index tells which one won.
template <class A, class B>
Task<std::variant<A, B>> first_of(Task<A> a, Task<B> b) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (std::move(a) || std::move(b));
}

// Runs `work` under a time limit: its value, or nothing when the limit came first.
template <class T>
Task<std::optional<T>> with_deadline(Clock::duration limit, Task<T> work) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(work) || sleep(limit));
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

// The same for work that gives nothing: true when it finished in time.
inline Task<bool> with_deadline(Clock::duration limit, Task<void> work) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(work) || sleep(limit));
  co_return result.index() == 0;
}

}  // namespace corvala::runtime
