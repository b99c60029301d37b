// The queue between the emitters and the GUI thread: what each window's batch
// script holds, when the GUI thread is asked for a delivery, and producers
// held back while too much waits (raced against a deadline in both orders).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/race.hpp"
#include "shell/bridge.hpp"
#include "shell/event_queue.hpp"
#include "support/run_task.hpp"

namespace corvala::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

std::string items_of(const EventBatch& batch, std::uint64_t serial, const Listeners& listeners) {
  std::string items;
  batch.items_for(serial, listeners, items);
  return items;
}

TEST(EventQueue, EachWindowGetsWhatIsForItInQueueOrder) {
  auto queue = EventQueue::create(1 << 20, [] {});
  queue->push_event("a", {{"n", 1}});
  queue->push_item(1, R"([1,true,null])");
  queue->push_event("b", "two", 2);  // for window 2 alone
  queue->push_event("unheard", nullptr);
  EventBatch burst;  // a task's events handed over together, in their place
  burst.add_event("a", {{"n", 3}});
  burst.add_event("a", {{"n", 4}});
  burst.add_event("b", "burst");
  queue->push(burst);
  EXPECT_TRUE(burst.empty());
  queue->push_event("a", {{"n", 5}});
  queue->push_item(2, R"([2,false,"no"])");
  const auto batch = queue->take();

  // Window 1 listens to "a" twice and to "b"; window 2 to "b" alone. A run
  // of one name is one item; an answer or another name ends it.
  const Listeners first{{3, "a"}, {5, "a"}, {7, "b"}};
  const Listeners second{{9, "b"}};
  EXPECT_EQ(items_of(batch, 1, first),
            R"([[[3,5],"a",{"n":1}],[1,true,null],[[3,5],"a",{"n":3},{"n":4}],[[7],"b","burst"],)"
            R"([[3,5],"a",{"n":5}]])");
  EXPECT_EQ(items_of(batch, 2, second), R"([[[9],"b","two","burst"],[2,false,"no"]])");
  // What a window does not hear does not end a run there.
  EXPECT_EQ(items_of(batch, 4, {{1, "a"}}), R"([[[1],"a",{"n":1},{"n":3},{"n":4},{"n":5}]])");
  // A window without listeners or items gets nothing at all.
  EXPECT_EQ(items_of(batch, 3, {}), "");
  // One event alone is what event_item writes.
  EXPECT_EQ(items_of(batch, 3, {{1, "unheard"}}), "[" + event_item({1}, "unheard", nullptr) + "]");
}

TEST(EventQueue, ANameIsNeverPastedIntoTheItemsUnquoted) {
  auto queue = EventQueue::create(1 << 20, [] {});
  const std::string name = R"(x"],alert(1),[")";
  queue->push_event(name, 1);
  const std::string items = items_of(queue->take(), 1, {{1, name}});
  EXPECT_EQ(items, "[" + event_item({1}, name, 1) + "]");
  EXPECT_EQ(json::Value::parse(items), json::Value::parse(R"([[[1],"x\"],alert(1),[\"",1]])"));
}

// Many streams at once hand over far more than the bound in one turn: the
// buffers that carried such a turn take the next ones instead of being grown
// again each turn; a turn that needs much less lets them go.
TEST(EventQueue, BuffersThatTurnsFillAreKept) {
  constexpr std::size_t kRoom = 1024;
  auto queue = EventQueue::create(kRoom, [] {});
  const std::string big(16 * kRoom, 'x');
  auto turn = [&](std::string_view payload) {
    queue->push_event("a", std::string(payload));
    auto batch = queue->take();
    const std::size_t capacity = batch.text_capacity();
    queue->give_back(std::move(batch));
    queue->finish();
    return capacity;
  };
  // A small event shows the capacity of the buffer it went into.
  turn(big);
  turn("small");  // into the other buffer
  EXPECT_GE(turn("small"), big.size());  // the big turn's buffer, kept
  // Turns that need much less: let go.
  EXPECT_LT(turn("small"), big.size());
  EXPECT_LT(turn("small"), big.size());
}

TEST(EventQueue, OneDeliveryIsAskedForAtATime) {
  int wakes = 0;
  auto queue = EventQueue::create(1 << 20, [&] { ++wakes; });
  queue->push_event("a", 1);
  queue->push_event("a", 2);
  EXPECT_EQ(wakes, 1);  // the second waits for the delivery asked for already

  auto batch = queue->take();
  queue->push_event("a", 3);  // while the pages run the batch
  EXPECT_EQ(wakes, 1);
  queue->finish();
  EXPECT_EQ(wakes, 2);  // what came meanwhile is asked for at once

  queue->take();
  queue->finish();
  EXPECT_EQ(wakes, 2);  // nothing waited: idle again
  queue->push_event("a", 4);
  EXPECT_EQ(wakes, 3);
}

// Fills the queue past its room; an event is a few bytes over its payload.
void fill(EventQueue& queue, std::size_t room) { queue.push_event("a", std::string(room, 'x')); }

TEST(EventQueue, AProducerWaitsWhileTooMuchWaitsAndGoesOnWhenTheQueueIsTaken) {
  constexpr std::size_t room = 1024;
  auto queue = EventQueue::create(room, [] {});
  run_task(queue->room());  // under the bound: at once

  fill(*queue, room);
  std::atomic<bool> resumed{false};
  std::promise<void> done;
  runtime::spawn([&]() -> Task<void> {
    co_await queue->room();
    resumed = true;
    done.set_value();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(resumed);
  queue->take();
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

// The wait raced against a deadline, each side finishing first.
TEST(EventQueue, AWaitRacedAgainstADeadlineEndsWithWhicheverComesFirst) {
  constexpr std::size_t room = 1024;
  {
    // The deadline first: the wait is cancelled and leaves nothing behind.
    auto queue = EventQueue::create(room, [] {});
    fill(*queue, room);
    EXPECT_FALSE(run_task(runtime::with_deadline(20ms, queue->room())));
    queue->take();  // no waiter left to resume
    fill(*queue, room);
    EXPECT_FALSE(run_task(runtime::with_deadline(20ms, queue->room())));
  }
  {
    // Room first: the wait ends in time, before the deadline.
    auto queue = EventQueue::create(room, [] {});
    fill(*queue, room);
    std::thread taker([&] {
      std::this_thread::sleep_for(20ms);
      queue->take();
    });
    EXPECT_TRUE(run_task(runtime::with_deadline(5s, queue->room())));
    taker.join();
  }
}

}  // namespace
}  // namespace corvala::shell
