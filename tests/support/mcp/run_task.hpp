#pragma once
// Runs one task on the runtime, on a strand of its own as the commands do, and
// waits for its value (tests only).
#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace corvala::testing {

template <class T>
T run_task(Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto future = boost::asio::co_spawn(boost::asio::make_strand(runtime::io()), std::move(task), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return future.get();
}

}  // namespace corvala::testing
