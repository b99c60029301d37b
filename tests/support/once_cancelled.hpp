#pragma once
// A side of a race that is already past its last wait when another side wins:
// it takes no notice of the cancel and ends only once the cancel has come, so
// that both sides end, in a known order, without a race against the clock.
#include <chrono>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace corvala::testing {

// Resumes once the calling task has been cancelled (by the race it runs in),
// waiting on timers that the cancel does not reach.
inline Task<void> once_cancelled() {
  namespace asio = boost::asio;
  auto state = co_await asio::this_coro::cancellation_state;
  auto executor = co_await asio::this_coro::executor;
  while (state.cancelled() == asio::cancellation_type::none) {
    asio::steady_timer tick(executor, std::chrono::milliseconds(1));
    co_await tick.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }
}

}  // namespace corvala::testing
