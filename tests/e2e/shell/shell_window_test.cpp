// The GTK shell in this process under the test's X display: what outlives a
// window once it is destroyed, and how the runtime's tasks wait for the main
// loop (this thread, which runs it only when a test says so).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"

// GTK and WebKit keep what they allocate at start-up for the life of the process.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace corvala::shell::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the main loop until `done` holds or the limit passes.
template <class Condition>
bool run_main_loop_until(Condition done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `task` on the runtime and the main loop until the task has ended.
template <class T>
T run_with_main_loop(Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  runtime::spawn([done, task = std::move(task)]() mutable -> Task<void> { done->set_value(co_await std::move(task)); });
  if (!run_main_loop_until([&] { return result.wait_for(0s) == std::future_status::ready; })) {
    corvala::fatal("test: a task did not end in time");
  }
  return result.get();
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvala-window.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    ApplicationContext context;
    context.product_name = "Corvala";
    context.identifier = "ai.corvala.desktop.test";
    auto built = AppBuilder().build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_ = *built;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  std::shared_ptr<GtkApp> app_;
};

TEST_F(ShellWindow, AMessageThatComesAfterItsWindowIsGoneReachesNothingFreed) {
  WindowSettings settings;
  settings.label = "probe";
  ASSERT_TRUE(run_with_main_loop(app_->create_window(settings)));
  WebWindow* window = app_->find_window("probe");
  ASSERT_NE(window, nullptr);
  // The content manager may outlive its window (whoever holds a reference
  // keeps it, and it keeps its message handlers).
  auto* content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(window->view)));

  gtk_widget_destroy(window->window);  // what closing it does
  ASSERT_EQ(app_->find_window("probe"), nullptr);

  // A page that posts to the bridge's handler through that manager, then to
  // the test's: once the test hears it, the first message has been handled.
  bool heard = false;
  g_signal_connect(content, "script-message-received::probe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer done) {
                     *static_cast<bool*>(done) = true;
                   }),
                   &heard);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  GtkWidget* other = GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(other),
                            "<script>webkit.messageHandlers.corvala.postMessage({id: 1, cmd: 'greet'});"
                            "webkit.messageHandlers.probe.postMessage(1);</script>",
                            (std::string(kPageScheme) + "://" + std::string(kPageHost) + "/late.html").c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(heard);
  g_signal_handlers_disconnect_by_data(content, &heard);
  gtk_widget_destroy(other);
  g_object_unref(other);
  g_object_unref(content);
}

// While the main loop is held busy, more window operations than the runtime
// has workers wait for it, and another task still runs to its end.
TEST_F(ShellWindow, AWindowOperationWaitingForTheMainLoopHoldsNoWorker) {
  const unsigned waiting = 4 * std::max(2u, std::thread::hardware_concurrency());
  auto answered = std::make_shared<std::atomic<unsigned>>(0);
  for (unsigned i = 0; i < waiting; ++i) {
    runtime::spawn([app = app_, answered]() -> Task<void> {
      const bool found = co_await app->has_window("nowhere");
      if (!found) answered->fetch_add(1);
    });
  }
  auto other = std::make_shared<std::promise<void>>();
  auto ended = other->get_future();
  runtime::spawn([other]() -> Task<void> {
    other->set_value();
    co_return;
  });
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << "every worker waits for the main loop";
  EXPECT_EQ(answered->load(), 0u) << "answered without the main loop";

  EXPECT_TRUE(run_main_loop_until([&] { return answered->load() == waiting; }));
}

TEST_F(ShellWindow, WhatACallOnTheMainThreadThrowsIsRethrownInTheTask) {
  auto outcome = std::make_shared<std::promise<std::string>>();
  auto heard = outcome->get_future();
  runtime::spawn([outcome]() -> Task<void> {
    auto refuse = []() -> int { throw std::runtime_error("refused on the main thread"); };
    try {
      (void)co_await on_main(std::move(refuse));
      outcome->set_value("nothing thrown");
    } catch (const std::runtime_error& e) {
      outcome->set_value(e.what());
    }
  });
  ASSERT_TRUE(run_main_loop_until([&] { return heard.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(heard.get(), "refused on the main thread");
}

}  // namespace
}  // namespace corvala::shell::gtk
