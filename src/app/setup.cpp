/*
 * Installs the application's managed state and runs the setup step as one task on the runtime. The
 * mini window comes first, then the clipboard monitor's start, then the MCP manager's loading, and
 * only after that loading_done.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <utility>

#include "desktop/mini_window.hpp"
#include "mcp/commands.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "runtime/runtime.hpp"

namespace corvala::app {

void install_startup_state(shell::AppHandle& app, StartupSettings settings) {
  app.manage(std::make_shared<ollama::StreamRegistry>());
  app.manage(std::make_shared<credentials::Keychain>(std::move(settings.credential_store)));
  app.manage(std::make_shared<desktop::ClipboardMonitor>(std::move(settings.clipboard)));
}

void setup_app(const std::shared_ptr<shell::AppHandle>& app, std::function<void()> loading_done) {
  // The window operations answer on the runtime: the steps run there, in this order.
  runtime::spawn([app, loading_done = std::move(loading_done)]() -> Task<void> {
    auto created = co_await desktop::create_mini_window(*app);
    // A mini window that fails to open is only logged; the steps after it still run.
    if (!created) std::fprintf(stderr, "[system] failed to create mini window: %s\n", created.error().c_str());
    if (auto monitor = app->state<desktop::ClipboardMonitor>("monitor", "setup")) (*monitor)->start(app);
    co_await mcp::init_mcp_manager(app);
    if (loading_done) loading_done();
  });
}

}  // namespace corvala::app
