// Keyring calls that wait, as they do while the desktop asks the person to
// unlock the keyring, hold none of the runtime's workers: streams, tool calls
// and other commands go on beside them, on a machine with two cores too.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "integration/mcp/helpers.hpp"
#include "integration/ollama/stream_support.hpp"
#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_ollama.hpp"
#include "support/memory_credential_store.hpp"
#include "support/test_app.hpp"

namespace corvala::credentials {
namespace {

using namespace std::chrono_literals;
using corvala::testing::Answer;
using corvala::testing::FakeOllama;
using Operation = corvala::testing::MemoryCredentialStore::Operation;
using json::Value;

// Takes all but two of the runtime's workers (it runs one per core, at least
// two) until destroyed: the rest of the test has what a two-core machine has.
class TwoWorkersLeft {
 public:
  // Posts one handler for each worker beyond two, and each handler blocks until release. With
  // eight cores, handlers for i = 2 to 7 hold six workers; with one core, max gives 2 and nothing
  // is posted.
  TwoWorkersLeft() {
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 2; i < workers; ++i) {
      // The handlers capture the shared Held by value, so it outlives this object: they only wake
      // after the destructor has set released.
      boost::asio::post(runtime::io(), [held = held_] {
        std::unique_lock lock(held->mutex);
        ++held->taken;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
      });
    }
    std::unique_lock lock(held_->mutex);
    // taken_ stays false if the handlers have not all started within 30 seconds, for example
    // because the workers are busy elsewhere; the test asserts it.
    taken_ = held_->changed.wait_for(lock, 30s, [&] { return held_->taken == workers - 2; });
  }
  // Setting released under the lock and notifying lets every held handler return, which frees its
  // worker.
  ~TwoWorkersLeft() {
    std::lock_guard lock(held_->mutex);
    held_->released = true;
    held_->changed.notify_all();
  }
  TwoWorkersLeft(const TwoWorkersLeft&) = delete;
  TwoWorkersLeft& operator=(const TwoWorkersLeft&) = delete;

  bool taken() const { return taken_; }

 private:
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned taken = 0;
    bool released = false;
  };
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  bool taken_ = false;
};

// Lets held keyring calls go on at the end of the test, whatever its outcome.
struct Release {
  std::shared_ptr<corvala::testing::MemoryCredentialStore> store;
  ~Release() { store->release(); }
};

TEST(KeyringWaits, StreamsToolCallsAndCommandsGoOnWhileTwoKeyReadsWait) {
  FakeOllama fake;
  fake.on_generate([](const auto&) {
    return FakeOllama::generate_reply({FakeOllama::line("one "), FakeOllama::line("two"), FakeOllama::line("", true)});
  });
  auto tools = std::make_shared<mcp::McpManager>("/nonexistent/mcp_servers.json",
                                                 std::vector{mcp::testing::scripted({"serve"})});
  auto start = corvala::testing::memory_store_start();
  start.store->put("corvala-desktop", "api_key_openai", "sk-openai");
  start.store->put("corvala-desktop", "api_key_anthropic", "sk-anthropic");
  auto app = corvala::testing::make_app({.credential_store = start.builder});

  TwoWorkersLeft two_cores;
  ASSERT_TRUE(two_cores.taken());
  // From here on, the test expects the store's get calls to wait until released; wait_for_held
  // below confirms that both reads have reached that point.
  start.store->hold(Operation::Get);
  // Each read runs on its own std::async thread, so the test thread stays free; the 120 s timeout
  // outlasts every other wait in the test.
  auto read = [&](const char* provider) {
    return std::async(std::launch::async,
                      [&app, provider] { return corvala::testing::call(app, "get_api_key", {{"provider", provider}}, 120s); });
  };
  auto openai = read("openai");
  auto anthropic = read("anthropic");
  // Declared after the futures, so it is destroyed before them; a std::async future blocks in its
  // destructor, so a read that was still held would otherwise hang the test on an early ASSERT
  // return.
  const Release release{start.store};
  ASSERT_TRUE(start.store->wait_for_held(2)) << "both reads wait in the keyring";

  // Only two workers are free and two reads are parked in the store, so this stream finishing
  // within 20 s shows that the waiting reads hold no worker.
  auto streaming = corvala::testing::call(app, "ollama_generate_stream",
                                          {{"model", "m"}, {"prompt", "p"}, {"requestId", "beside-the-keyring"}}, 20s);
  ASSERT_TRUE(streaming.ok) << streaming.value.dump();
  auto stream = corvala::testing::wait_for_stream(*app, "beside-the-keyring", 20s);
  EXPECT_TRUE(stream.problems.empty()) << ::testing::PrintToString(stream.problems);
  std::string text;
  for (const auto& piece : stream.contents) text += piece;
  EXPECT_EQ(text, "one two");
  EXPECT_TRUE(stream.done.has_value()) << stream.error.value_or("no final event");

  // Spawned on a strand of the same runtime; use_future turns the coroutine's result into a
  // std::future that can be waited on with a timeout.
  auto tool_call = boost::asio::co_spawn(boost::asio::make_strand(runtime::io()),
                                         mcp::call_mcp_tool(tools, "scripted", "echo", {{"text", "hi"}},
                                                            mcp::testing::fast_timings()),
                                         boost::asio::use_future);
  ASSERT_EQ(tool_call.wait_for(20s), std::future_status::ready) << "the tool call is held up";
  auto called = tool_call.get();
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(called->dump(),
            R"({"content":[{"type":"text","text":"{\"arguments\":{\"text\":\"hi\"},\"name\":\"echo\"}"}],"is_error":false})");

  auto memory = corvala::testing::call(app, "get_memory_status", Value::object(), 20s);
  EXPECT_TRUE(memory.ok) << memory.value.dump();

  // A zero wait checks, without blocking, that the read had still not finished while the other
  // work ran.
  EXPECT_EQ(openai.wait_for(0s), std::future_status::timeout) << "the reads still wait";
  start.store->release();
  corvala::testing::expect_text(openai.get(), "sk-openai");
  corvala::testing::expect_text(anthropic.get(), "sk-anthropic");
}

}  // namespace
}  // namespace corvala::credentials
