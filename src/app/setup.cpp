#include "app/setup.hpp"

#include <cstdio>

#include "desktop/mini_window.hpp"
#include "mcp/commands.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "runtime/runtime.hpp"
#include "desktop/commands.hpp"

namespace corvala::app {

void install_startup_state(shell::AppHandle& app) { app.manage(std::make_shared<ollama::StreamRegistry>()); }

void setup_app(const std::shared_ptr<shell::AppHandle>& app, std::function<void()> loading_done) {
  // The window operations answer on the runtime: the steps run there, in this order.
  runtime::spawn([app, loading_done = std::move(loading_done)]() -> Task<void> {
    auto created = co_await desktop::create_mini_window(*app);
    if (!created) std::fprintf(stderr, "[system] failed to create mini window: %s\n", created.error().c_str());
    desktop::start_clipboard_monitor(app);
    co_await mcp::init_mcp_manager(app);
    if (loading_done) loading_done();
  });
}

}  // namespace corvala::app
