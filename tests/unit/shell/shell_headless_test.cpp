// The headless application's observers: what they may do while they are told
// about an event or a window operation, and the order they are told in.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/headless/headless_app.hpp"
#include "support/run_task.hpp"

namespace corvala::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Whether `action` ends within the limit on a thread of its own (one that
// deadlocks is left behind; it holds the application alive).
bool finishes(std::shared_ptr<HeadlessApp> app, std::function<void(HeadlessApp&)> action) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([app, action = std::move(action), done] {
    action(*app);
    done->set_value();
  }).detach();
  return ended.wait_for(10s) == std::future_status::ready;
}

WindowSettings window_named(std::string label) {
  WindowSettings settings;
  settings.label = std::move(label);
  return settings;
}

TEST(ShellHeadless, ObserversMayReadTheRecordingsAndCallTheApplicationAgain) {
  using Told = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(HeadlessApp&)> action;
    Told told;  // what the observers say they saw
  } cases[] = {
      {"emit", [](HeadlessApp& a) { (void)a.emit("probe:event", json::Record(1)); }, {"probe:event", "has w"}},
      {"create", [](HeadlessApp& a) { (void)run_task(a.create_window(window_named("other"))); }, {"create", "observer:saw"}},
      {"show", [](HeadlessApp& a) { (void)run_task(a.show_window("w")); }, {"show", "observer:saw"}},
      {"hide", [](HeadlessApp& a) { (void)run_task(a.hide_window("w")); }, {"hide", "observer:saw"}},
      {"focus", [](HeadlessApp& a) { (void)run_task(a.focus_window("w")); }, {"focus", "observer:saw"}},
      {"center", [](HeadlessApp& a) { (void)run_task(a.center_window("w")); }, {"center", "observer:saw"}},
      {"is_visible", [](HeadlessApp& a) { (void)run_task(a.is_window_visible("w")); }, {"is_visible", "observer:saw"}},
      {"unknown window", [](HeadlessApp& a) { (void)run_task(a.show_window("nowhere")); }, {"show", "observer:saw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<HeadlessApp>();
    ASSERT_TRUE(run_task(app->create_window(window_named("w"))));
    HeadlessApp* self = app.get();  // the observers belong to the app: no owning copy
    auto told = std::make_shared<Told>();
    // Each observer checks that what it is told about is recorded already, and
    // asks the application again.
    app->on_event = [self, told](const RecordedEvent& e) {
      const auto events = self->events();
      told->push_back(events.empty() || events.back().name != e.name ? "(not recorded)" : e.name);
      if (e.name != "observer:saw") told->push_back(run_task(self->has_window("w")) ? "has w" : "no w");
    };
    app->on_window_op = [self, told](const RecordedWindowOp& op) {
      const auto ops = self->window_ops();
      told->push_back(ops.empty() || ops.back().op != op.op ? "(not recorded)" : op.op);
      (void)self->window(op.label);
      (void)self->emit("observer:saw", json::Record(op.op));
    };
    ASSERT_TRUE(finishes(app, c.action)) << "an observer's call deadlocked";
    EXPECT_EQ(*told, c.told);
  }
}

TEST(ShellHeadless, ObserversAreToldOfEveryRecordingInTheOrderRecorded) {
  auto app = std::make_shared<HeadlessApp>();
  ASSERT_TRUE(run_task(app->create_window(window_named("w"))));
  std::mutex mutex;
  std::vector<std::string> told;
  app->on_event = [&](const RecordedEvent& e) {
    std::lock_guard lock(mutex);
    told.push_back(e.name);
  };
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t) {
    emitters.emplace_back([&app, t] {
      for (int i = 0; i < 200; ++i) (void)app->emit("probe:" + std::to_string(t), json::Record(i));
    });
  }
  for (auto& thread : emitters) thread.join();
  std::vector<std::string> recorded;
  for (const auto& e : app->events()) recorded.push_back(e.name);
  EXPECT_EQ(told, recorded);
  EXPECT_EQ(told.size(), 800u);
}

}  // namespace
}  // namespace corvala::shell
