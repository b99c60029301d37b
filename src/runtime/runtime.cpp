#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <fmt/format.h>


namespace corvala::runtime {
namespace {

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

// Long enough that a stream read as fast as it arrives does not rest between
// its pieces; short enough that a worker rests between two turns. (A rest's
// collect costs a few microseconds.)
constexpr Millis kWorkerRestAfter{20};

std::atomic<void (*)()> rest_hook = nullptr;

void serve(asio::io_context& context) {
  for (;;) {
    // At rest: wait for work without waking up.
    if (context.run_one() == 0) return;
    // Busy: run what comes until a short while passes with nothing.
    while (context.run_one_for(kWorkerRestAfter) != 0) {
    }
    if (context.stopped()) return;
    if (auto hook = rest_hook.load(std::memory_order_acquire)) hook();
  }
}

// Never destroyed: workers keep running until the process ends, and tasks may
// still be running when static destructors would otherwise tear the context down.
struct Workers {
  asio::io_context context{static_cast<int>(worker_count())};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::vector<std::thread> threads;

  Workers() {
    for (unsigned i = 0; i < worker_count(); ++i) {
      threads.emplace_back([this] { serve(context); });
      threads.back().detach();
    }
  }
};

}  // namespace

asio::io_context& io() {
  static Workers* workers = new Workers();
  return workers->context;
}

void set_worker_rest_hook(void (*hook)()) { rest_hook.store(hook, std::memory_order_release); }

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

void on_task_exit(std::exception_ptr error) {
  if (!error) return;
  // A library's throw in a background task (the shortcut queue, a capture, the
  // server list's loading) ends that task only: the person's windows stay.
  // Commands answer their call themselves before it gets here.
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an unknown exception";
  }
  std::fputs(fmt::format("[runtime] a background task failed: {}\n", what).c_str(), stderr);
}

Task<void> sleep(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace corvala::runtime
