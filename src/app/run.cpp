/*
 * Starts the application. It registers the global-shortcut, opener and updater plugins, the setup
 * step and the command dispatcher on a builder. It builds the application context on a thread of
 * its own with an 8 MiB stack, then builds the application, installs its managed state and hands
 * the main thread to the event loop. If the thread cannot be created or the application fails to
 * build, the process ends through fatal.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/config/app_config.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/config/embedded_page.hpp"
#include "desktop/global_shortcut.hpp"
#include "app/setup.hpp"
#include "runtime/fatal.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/plugins.hpp"

namespace corvala::app {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// With CORVALA_E2E_HOOKS defined, CORVALA_E2E_PAGE set to exactly "fixture" picks the fixture
// page; any other value, or none, gives the embedded page.
shell::EmbeddedAssets page_assets() {
#ifdef CORVALA_E2E_HOOKS
  // End-to-end tests run against a small stand-in page.
  if (const char* page = std::getenv("CORVALA_E2E_PAGE"); page && std::string_view(page) == "fixture") {
    return embedded_fixture_page();
  }
#endif
  return embedded_page();
}

// The assets go in and the built context comes out; context stays empty until the thread has run.
struct ContextJob {
  shell::EmbeddedAssets assets;
  std::optional<ApplicationContext> context;
};

// The body of the configuration thread.
void* build_app_context_closure(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context.emplace(build_app_context(std::move(job->assets)));
  return nullptr;
}

ApplicationContext build_context_on_own_thread() {
  ContextJob job{page_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (int error = pthread_create(&thread, &attr, build_app_context_closure, &job); error != 0) {
    fatal(fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(error), error));
  }
  pthread_attr_destroy(&attr);
  // This wait is needed because job lives in this frame and the thread writes its context there.
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void run(int, char**) {
  const desktop::GlobalShortcuts& registered = desktop::global_shortcuts();
  std::vector<shell::Shortcut> shortcuts{registered.toggle_mini, registered.screenshot};
  auto global_shortcut = shell::gtk::make_global_shortcut_plugin(
      std::move(shortcuts), [](const std::shared_ptr<shell::AppHandle>& app, const shell::Shortcut& shortcut,
                               shell::ShortcutState state) { desktop::queue_global_shortcut(app, shortcut, state); });

  shell::gtk::AppBuilder builder;
  builder.plugin(shell::gtk::make_opener_plugin())
      .plugin(shell::gtk::make_updater_plugin())
      .plugin(std::move(global_shortcut));
  builder.setup([](const std::shared_ptr<shell::AppHandle>& app) { setup_app(app); })
      .command_handler(dispatch_command);

  ApplicationContext context = build_context_on_own_thread();
  auto app = builder.build(std::move(context));
  if (!app) fatal(fmt::format("error while running the application: {}", app.error()));
  // Nothing asks for managed state before the loop runs.
  install_startup_state(**app);
  (*app)->run();
}

}  // namespace corvala::app
