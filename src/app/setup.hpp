#pragma once
#include <functional>
#include <memory>

#include "shell/app_handle.hpp"

namespace corvala::app {

// What start-up installs before the setup step: the shared stream registry.
void install_startup_state(shell::AppHandle& app);

// The setup step, run once when the event loop is ready and the main window
// exists: the mini window (hidden), the clipboard monitor, and the loading of
// the MCP server list as a task nobody waits for. `loading_done`, when given,
// is called once that task has ended (the headless runner waits on it).
void setup_app(const std::shared_ptr<shell::AppHandle>& app, std::function<void()> loading_done = {});

}  // namespace corvala::app
