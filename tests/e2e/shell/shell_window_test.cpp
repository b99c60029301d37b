// The GTK shell in this process under the test's X display: what outlives a
// window once it is destroyed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/gtk/gtk_app.hpp"

// GTK and WebKit keep what they allocate at start-up for the life of the process.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace corvala::shell::gtk {
namespace {

namespace fs = std::filesystem;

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
  ASSERT_TRUE(app_->create_window(settings));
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

}  // namespace
}  // namespace corvala::shell::gtk
