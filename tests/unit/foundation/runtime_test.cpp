#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "runtime/async_mutex.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "support/once_cancelled.hpp"
#include "support/run_task.hpp"

namespace corvala::runtime {
namespace {

using namespace std::chrono_literals;

using corvala::testing::run_task;

Task<int> value_after(Clock::duration d, int v) {
  co_await sleep(d);
  co_return v;
}

Task<int> throws_after(Clock::duration d) {
  co_await sleep(d);
  throw std::runtime_error("the work failed");
}

// Past its last wait when the other side wins: it ends too, just after.
Task<int> value_once_cancelled(int v) {
  co_await corvala::testing::once_cancelled();
  co_return v;
}

Task<int> throw_once_cancelled() {
  co_await corvala::testing::once_cancelled();
  throw std::runtime_error("the loser failed");
}

std::string shown(const std::variant<int, int>& won) {
  return fmt::format("{}: {}", won.index(), won.index() == 0 ? std::get<0>(won) : std::get<1>(won));
}
std::string shown(const std::optional<int>& value) { return value ? fmt::format("{}", *value) : "none"; }
std::string shown(bool in_time) { return in_time ? "in time" : "late"; }
std::string shown(const std::variant<int, std::monostate, int>& won) {
  if (won.index() == 1) return "side 1";
  return fmt::format("side {}: {}", won.index(), won.index() == 0 ? std::get<0>(won) : std::get<2>(won));
}

// How a race ends, written short, or "threw: …"; nothing when it has not
// ended within a generous bound (the other side of each race takes a minute).
template <class T>
std::string ending_of(Task<T> race) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto ended = done->get_future();
  spawn([done, race = std::move(race)]() mutable -> Task<void> {
    std::string text;
    try {
      text = shown(co_await std::move(race));
    } catch (const std::exception& e) {
      text = fmt::format("threw: {}", e.what());
    }
    done->set_value(std::move(text));
  });
  if (ended.wait_for(20s) != std::future_status::ready) return "no end in time";
  return ended.get();
}

// Whichever side ends first wins, by a value or by a throw, and the race ends
// then; a side that ends after it (past its last wait when the cancel came)
// changes nothing, whether it ends with a value or a throw.
TEST(Race, TheFirstSideToEndWinsByAValueOrAThrow) {
  struct Case {
    const char* name;
    std::function<Task<std::variant<int, int>>()> race;
    std::string ending;
  } cases[] = {
      {"the first ends first", [] { return first_of(value_after(1ms, 1), value_after(60s, 2)); }, "0: 1"},
      {"the second ends first", [] { return first_of(value_after(60s, 1), value_after(1ms, 2)); }, "1: 2"},
      {"the first throws", [] { return first_of(throws_after(1ms), value_after(60s, 2)); }, "threw: the work failed"},
      {"the second throws", [] { return first_of(value_after(60s, 1), throws_after(1ms)); }, "threw: the work failed"},
      {"both end, the first ahead", [] { return first_of(value_after(1ms, 1), value_once_cancelled(2)); }, "0: 1"},
      {"both end, the second ahead", [] { return first_of(value_once_cancelled(1), value_after(1ms, 2)); }, "1: 2"},
      {"the loser throws as it ends", [] { return first_of(throw_once_cancelled(), value_after(1ms, 2)); }, "1: 2"},
      {"the winner throws, the loser ends", [] { return first_of(throws_after(1ms), value_once_cancelled(2)); },
       "threw: the work failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ending_of(c.race()), c.ending) << c.name;
}

TEST(Race, ADeadlineCutsSlowWorkKeepsQuickWorkAndPassesOnAThrow) {
  struct Case {
    const char* name;
    std::function<Task<std::optional<int>>()> race;
    std::string ending;
  } cases[] = {
      {"the work ends first", [] { return with_deadline(60s, value_after(1ms, 7)); }, "7"},
      {"the deadline ends first", [] { return with_deadline(1ms, value_after(60s, 7)); }, "none"},
      {"the work throws", [] { return with_deadline(60s, throws_after(1ms)); }, "threw: the work failed"},
      {"both end, the deadline ahead", [] { return with_deadline(1ms, value_once_cancelled(7)); }, "none"},
      {"both end, the deadline ahead, the work throwing", [] { return with_deadline(1ms, throw_once_cancelled()); },
       "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(ending_of(c.race()), c.ending) << c.name;

  // Work that gives nothing.
  auto quick = []() -> Task<void> { co_await sleep(1ms); };
  auto slow = []() -> Task<void> { co_await sleep(60s); };
  auto failing = []() -> Task<void> {
    co_await sleep(1ms);
    throw std::runtime_error("the work failed");
  };
  EXPECT_EQ(ending_of(with_deadline(60s, quick())), "in time");
  EXPECT_EQ(ending_of(with_deadline(1ms, slow())), "late");
  EXPECT_EQ(ending_of(with_deadline(60s, failing())), "threw: the work failed");

  // A value without a default (asio's handlers need one for the case of a throw).
  struct Kept {
    explicit Kept(int v) : value(v) {}
    int value;
  };
  auto kept = []() -> Task<std::string> {
    auto make = []() -> Task<Kept> { co_return Kept(5); };
    auto got = co_await with_deadline(60s, make());
    co_return got ? fmt::format("{}", got->value) : "none";
  };
  EXPECT_EQ(run_task(kept()), "5");
}

// Three sides, as a stream races its work against a cancel and its deadline.
TEST(Race, OfThreeSidesTheFirstToEndWins) {
  EXPECT_EQ(ending_of(first_of(value_after(60s, 1), sleep(1ms), value_after(60s, 3))), "side 1");
  EXPECT_EQ(ending_of(first_of(value_after(60s, 1), sleep(60s), value_after(1ms, 3))), "side 2: 3");
  EXPECT_EQ(ending_of(first_of(value_after(60s, 1), sleep(60s), throws_after(1ms))), "threw: the work failed");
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

// Standard error read through a pipe while a test waits for a line on it.
class StderrPipe {
 public:
  StderrPipe() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fds_[1], 2);
  }
  ~StderrPipe() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // What was written up to the first line holding `text`, or all that came
  // within the bound.
  std::string until(std::string_view text, std::chrono::seconds bound) {
    std::string seen;
    const auto end = Clock::now() + bound;
    while (seen.find(text) == std::string::npos || seen.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{fds_[0], POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[256];
      const auto n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(Runtime, ADetachedTaskThatThrowsSaysSoAndTheRuntimeGoesOn) {
  StderrPipe err;
  spawn([]() -> Task<void> {
    co_await sleep(1ms);
    throw std::runtime_error("no such thing");
  });
  EXPECT_EQ(err.until("no such thing", 60s), "[runtime] a background task failed: no such thing\n");
  auto later = []() -> Task<int> { co_return co_await value_after(1ms, 7); };
  EXPECT_EQ(run_task(later()), 7);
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
