#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "runtime/async_mutex.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"

namespace corvala::runtime {
namespace {

using namespace std::chrono_literals;

template <class T>
T run_to_end(Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  spawn([&done, task = std::move(task)]() mutable -> Task<void> { done.set_value(co_await std::move(task)); });
  if (future.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << "task did not end";
  return future.get();
}

Task<int> value_after(Clock::duration d, int v) {
  co_await sleep(d);
  co_return v;
}

TEST(Runtime, FirstOfTakesWhicheverEndsFirst) {
  auto r = run_to_end(first_of(value_after(500ms, 1), value_after(10ms, 2)));
  EXPECT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), 2);
}

TEST(Runtime, DeadlineCutsSlowWorkAndKeepsQuickWork) {
  EXPECT_EQ(run_to_end(with_deadline(20ms, value_after(2s, 1))), std::nullopt);
  EXPECT_EQ(run_to_end(with_deadline(2s, value_after(1ms, 7))), std::optional<int>(7));
}

TEST(Runtime, ASlowTaskDoesNotHoldBackAQuickOne) {
  std::promise<void> quick_done;
  auto slow_finished = std::make_shared<std::atomic<bool>>(false);  // outlives the test
  spawn([slow_finished]() -> Task<void> {
    co_await sleep(2s);
    *slow_finished = true;
  });
  spawn([&]() -> Task<void> {
    co_await sleep(1ms);
    quick_done.set_value();
  });
  ASSERT_EQ(quick_done.get_future().wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(slow_finished->load());
}

TEST(Runtime, BlockingPoolRunsOffTheWorkers) {
  auto caller = std::this_thread::get_id();
  auto task = []() -> Task<std::thread::id> {
    co_return co_await on_blocking_pool([] { return std::this_thread::get_id(); });
  };
  EXPECT_TRUE(run_to_end(task()) != caller);
}

TEST(AsyncMutex, WaitersHoldNoThread) {
  AsyncMutex mutex;
  std::vector<int> order;
  std::mutex order_mutex;
  std::atomic<int> finished = 0;
  std::promise<void> all_done;
  // Far more waiters than worker threads: if a waiter blocked a thread, the
  // holder could never be resumed to let go.
  constexpr int kWaiters = 64;
  auto holder = [&]() -> Task<void> {
    auto lock = co_await mutex.lock();
    co_await sleep(50ms);
  };
  spawn(holder());
  std::this_thread::sleep_for(10ms);
  for (int i = 0; i < kWaiters; ++i) {
    spawn([&, i]() -> Task<void> {
      auto lock = co_await mutex.lock();
      {
        std::lock_guard g(order_mutex);
        order.push_back(i);
      }
      if (++finished == kWaiters) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order.size(), static_cast<std::size_t>(kWaiters));
}

TEST(AsyncMutex, OnlyOneHolderAtATime) {
  AsyncMutex mutex;
  std::atomic<int> inside = 0, worst = 0, finished = 0;
  std::promise<void> all_done;
  for (int i = 0; i < 200; ++i) {
    spawn([&]() -> Task<void> {
      auto lock = co_await mutex.lock();
      int now = ++inside;
      worst = std::max(worst.load(), now);
      co_await sleep(100us);
      --inside;
      lock.release();
      if (++finished == 200) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(worst.load(), 1);
}

}  // namespace
}  // namespace corvala::runtime
