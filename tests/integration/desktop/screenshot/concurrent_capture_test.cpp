#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "fake_screencapture.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace corvala::testing {
namespace {

using namespace std::chrono_literals;
using ManyCaptures = FakeScreencapture;

// More captures waiting on their tool than the runtime has worker threads:
// commands are still answered at once and other tasks still run, and every
// capture has its own file.
TEST_F(ManyCaptures, WaitingToolsHoldNoRuntimeThread) {
  const auto release = root_ / "release";
  // Bounded, so that a failed run leaves no tool behind for long.
  install("i=0; while [ ! -e '" + release.string() +
          "' ] && [ $i -lt 1500 ]; do /usr/bin/sleep 0.02; i=$((i+1)); done; : >\"$2\"");
  const std::size_t count = 2 * std::max(2u, std::thread::hardware_concurrency()) + 2;

  for (std::size_t i = 0; i < count; ++i) {
    auto answer = call(app_, "trigger_screenshot", json::Value::object(), 10s);
    ASSERT_TRUE(answer.ok) << i;
    ASSERT_TRUE(answer.value.is_null()) << i;
  }
  ASSERT_TRUE(eventually([&] { return calls().size() == count; }, 20s)) << calls().size() << " tools started";
  EXPECT_TRUE(app_->events().empty()) << "no capture ends before its tool does";

  auto ran = std::make_shared<std::promise<void>>();
  runtime::spawn([ran]() -> Task<void> {
    ran->set_value();
    co_return;
  });
  EXPECT_EQ(ran->get_future().wait_for(10s), std::future_status::ready);

  std::ofstream{release};
  ASSERT_TRUE(app_->wait_for_events(count, 30s));
  for (const auto& event : app_->events()) {
    EXPECT_EQ(event.name, "screenshot:captured");
    EXPECT_EQ(event.payload.dump(), R"({"data":"data:image/png;base64,"})");
  }
  std::set<std::string> paths;
  for (const auto& run : calls()) paths.insert(run.at(1));
  EXPECT_EQ(paths.size(), count) << "each capture names its own file";
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace corvala::testing
