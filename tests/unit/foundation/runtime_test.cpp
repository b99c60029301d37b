#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "runtime/async_mutex.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

namespace corvala::runtime {
namespace {

using namespace std::chrono_literals;

using corvala::testing::run_task;

Task<int> value_after(Clock::duration d, int v) {
  co_await sleep(d);
  co_return v;
}

TEST(Runtime, FirstOfTakesWhicheverEndsFirst) {
  auto r = run_task(first_of(value_after(500ms, 1), value_after(10ms, 2)));
  EXPECT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), 2);
}

TEST(Runtime, DeadlineCutsSlowWorkAndKeepsQuickWork) {
  EXPECT_EQ(run_task(with_deadline(20ms, value_after(2s, 1))), std::nullopt);
  EXPECT_EQ(run_task(with_deadline(2s, value_after(1ms, 7))), std::optional<int>(7));
}

TEST(Runtime, ASlowTaskDoesNotHoldBackAQuickOne) {
  auto quick_done = std::make_shared<std::promise<void>>();
  auto slow_finished = std::make_shared<std::atomic<bool>>(false);  // outlives the test
  spawn([slow_finished]() -> Task<void> {
    co_await sleep(2s);
    *slow_finished = true;
  });
  spawn([quick_done]() -> Task<void> {
    co_await sleep(1ms);
    quick_done->set_value();
  });
  ASSERT_EQ(quick_done->get_future().wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(slow_finished->load());
}

TEST(Runtime, BlockingPoolRunsOffTheWorkers) {
  auto caller = std::this_thread::get_id();
  auto task = []() -> Task<std::thread::id> {
    co_return co_await on_blocking_pool([] { return std::this_thread::get_id(); });
  };
  EXPECT_TRUE(run_task(task()) != caller);
}

// What the rest hook saw; a plain function pointer cannot capture.
std::atomic<int> rests = 0;
std::atomic<bool> rested_off_the_caller = true;
std::thread::id hook_caller;

TEST(Runtime, AWorkerComesToRestAfterItsWorkAndStillServesTheNext) {
  hook_caller = std::this_thread::get_id();
  set_worker_rest_hook([] {
    if (std::this_thread::get_id() == hook_caller) rested_off_the_caller = false;
    ++rests;
  });
  auto rested = [](int after) {
    for (int i = 0; i < 200 && rests.load() <= after; ++i) std::this_thread::sleep_for(10ms);
    return rests.load() > after;
  };
  // More rounds than workers: a worker that stopped serving after its rest
  // would leave none for the last rounds.
  const int rounds = 2 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 1;
  for (int round = 0; round < rounds; ++round) {
    const int before = rests.load();
    auto done = std::make_shared<std::promise<void>>();
    spawn([done]() -> Task<void> {
      co_await sleep(1ms);
      done->set_value();
    });
    ASSERT_EQ(done->get_future().wait_for(2s), std::future_status::ready) << "round " << round;
    ASSERT_TRUE(rested(before)) << "round " << round;
  }
  set_worker_rest_hook(nullptr);
  EXPECT_TRUE(rested_off_the_caller.load());
}

// The tasks below share their state through a shared_ptr, and each lets go of
// the lock before it reports: the test's frame is gone as soon as the last
// report arrives, and a task may still be running its last lines then.
struct MutexTestState {
  AsyncMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> inside = 0, worst = 0, finished = 0;
  std::promise<void> all_done;
};

TEST(AsyncMutex, WaitersHoldNoThread) {
  auto state = std::make_shared<MutexTestState>();
  // Far more waiters than worker threads: if a waiter blocked a thread, the
  // holder could never be resumed to let go.
  constexpr int kWaiters = 64;
  spawn([state]() -> Task<void> {
    auto lock = co_await state->mutex.lock();
    co_await sleep(50ms);
  });
  std::this_thread::sleep_for(10ms);
  for (int i = 0; i < kWaiters; ++i) {
    spawn([state, i]() -> Task<void> {
      auto lock = co_await state->mutex.lock();
      {
        std::lock_guard g(state->order_mutex);
        state->order.push_back(i);
      }
      lock.release();
      if (++state->finished == kWaiters) state->all_done.set_value();
    });
  }
  ASSERT_EQ(state->all_done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard g(state->order_mutex);
  EXPECT_EQ(state->order.size(), static_cast<std::size_t>(kWaiters));
}

TEST(AsyncMutex, OnlyOneHolderAtATime) {
  auto state = std::make_shared<MutexTestState>();
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    spawn([state]() -> Task<void> {
      auto lock = co_await state->mutex.lock();
      int now = ++state->inside;
      state->worst = std::max(state->worst.load(), now);
      co_await sleep(100us);
      --state->inside;
      lock.release();
      if (++state->finished == kTasks) state->all_done.set_value();
    });
  }
  ASSERT_EQ(state->all_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(state->worst.load(), 1);
}

}  // namespace
}  // namespace corvala::runtime
