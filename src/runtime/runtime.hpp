#pragma once
// The asynchronous runtime: one io_context served by a pool of worker threads,
// created when the first task starts, and a separate pool for blocking work.
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/task.hpp"

namespace corvala::runtime {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The runtime's io_context; the first call starts the worker threads.
asio::io_context& io();

// Called on a worker thread each time it comes to rest (20 ms with nothing to
// run) after running work: the allocator's chance to take back what that
// thread's heap keeps of blocks freed since. None by default; may be set at
// any time.
void set_worker_rest_hook(void (*hook)());

// The pool for calls that must block (file access).
asio::thread_pool& blocking_pool();

// A detached task that lets an exception escape: one line on standard error;
// the program goes on.
void on_task_exit(std::exception_ptr error);

// Every task runs on a strand of its own: tasks run in parallel with each
// other, while the branches of one task's "whichever ends first" (race.hpp)
// never run on two threads at once (asio's parallel groups are not thread-safe).
inline auto task_executor() { return asio::make_strand(io()); }

// Starts a detached task on the runtime; nobody waits for it.
inline void spawn(Task<void> task) {
  asio::co_spawn(task_executor(), std::move(task), [](std::exception_ptr e) { on_task_exit(e); });
}

// Starts a detached task built by a callable (so that its captures live in the frame).
template <class F>
  requires std::is_invocable_r_v<Task<void>, F>
void spawn(F&& make_task) {
  asio::co_spawn(task_executor(), std::forward<F>(make_task), [](std::exception_ptr e) { on_task_exit(e); });
}

// Suspends the calling task; holds no thread.
Task<void> sleep(Clock::duration duration);

// Runs `fn` on the blocking pool and resumes the caller with its result on the runtime.
template <class F>
auto on_blocking_pool(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  // A named local: g++ 12 destroys a closure temporary that appears in a
  // co_await expression twice (so callers name theirs too).
  auto work = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
  co_return co_await asio::co_spawn(blocking_pool(), std::move(work),
                                    asio::bind_executor(executor, asio::use_awaitable));
}

}  // namespace corvala::runtime
