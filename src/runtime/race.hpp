#pragma once
// "Whichever ends first": the first piece of work to end wins, whether it ends
// with a value or with an exception, and the others are cancelled.
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/runtime.hpp"

namespace corvala::runtime {

namespace race_detail {

// What a side that gives nothing stands for in the winner's variant.
template <class T>
using Won = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// co_spawn hands a value-initialised T to its handler when the work throws,
// so a T that has no default value travels in an optional.
template <class T>
inline constexpr bool kWrapped = !std::is_void_v<T> && !std::is_default_constructible_v<T>;

template <class T>
using Spawned = std::conditional_t<kWrapped<T>, std::optional<T>, T>;

template <class T>
Task<std::optional<T>> wrapped(Task<T> work) {
  co_return std::optional<T>(co_await std::move(work));
}

template <class T>
Task<Spawned<T>> spawnable(Task<T> work) {
  if constexpr (kWrapped<T>) {
    return wrapped(std::move(work));
  } else {
    return work;
  }
}

template <class T>
T& unwrap(Spawned<T>& value) {
  if constexpr (kWrapped<T>) {
    return *value;
  } else {
    return value;
  }
}

// Where side I's exception stands in the group's result: after the order of
// completion, an exception for each side and a value for each side that has one.
template <class... T>
constexpr auto exception_slots() {
  std::array<std::size_t, sizeof...(T)> slots{};
  constexpr bool has_value[] = {!std::is_void_v<T>...};
  std::size_t at = 1;
  for (std::size_t i = 0; i < sizeof...(T); ++i) {
    slots[i] = at;
    at += has_value[i] ? 2 : 1;
  }
  return slots;
}

template <class... T>
inline constexpr auto kExceptionSlots = exception_slots<T...>();

template <class... T, class Result, std::size_t... I>
std::variant<Won<T>...> take_winner(Result& result, std::index_sequence<I...>) {
  using Winner = std::variant<Won<T>...>;
  const std::size_t winner = std::get<0>(result)[0];
  std::optional<Winner> won;
  (void)((I == winner && [&] {
     using Side = std::tuple_element_t<I, std::tuple<T...>>;
     if (auto& error = std::get<kExceptionSlots<T...>[I]>(result)) std::rethrow_exception(error);
     if constexpr (std::is_void_v<Side>) {
       won.emplace(std::in_place_index<I>);
     } else {
       won.emplace(std::in_place_index<I>, std::move(unwrap<Side>(std::get<kExceptionSlots<T...>[I] + 1>(result))));
     }
     return true;
   }()) || ...);
  return std::move(*won);
}

}  // namespace race_detail

// Waits for whichever piece of work ends first and gives its value, at its
// index in the variant (a side that gives nothing gives std::monostate); one
// that ends by throwing wins too, and its exception is thrown here. The others
// are cancelled at their next wait, and the race ends once they have stopped;
// whatever they end with is dropped. All run on the caller's executor (its
// strand: task_executor), so no two of them run at once.
template <class... T>
  requires(sizeof...(T) >= 2)
Task<std::variant<race_detail::Won<T>...>> first_of(Task<T>... work) {
  namespace experimental = asio::experimental;
  auto executor = co_await asio::this_coro::executor;
  auto result = co_await experimental::make_parallel_group(
                    asio::co_spawn(executor, race_detail::spawnable(std::move(work)), asio::deferred)...)
                    .async_wait(experimental::wait_for_one(asio::cancellation_type::terminal), asio::deferred);
  co_return race_detail::take_winner<T...>(result, std::index_sequence_for<T...>{});
}

// Runs `work` under a time limit: its value, or nothing when the limit came
// first. An exception of the work is thrown here as soon as it is thrown.
template <class T>
Task<std::optional<T>> with_deadline(Clock::duration limit, Task<T> work) {
  auto result = co_await first_of(std::move(work), sleep(limit));
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

// The same for work that gives nothing: true when it finished in time.
inline Task<bool> with_deadline(Clock::duration limit, Task<void> work) {
  auto result = co_await first_of(std::move(work), sleep(limit));
  co_return result.index() == 0;
}

}  // namespace corvala::runtime
