#pragma once
#include <functional>
#include <memory>

#include "credentials/keychain.hpp"
#include "desktop/clipboard/clipboard_monitor.hpp"
#include "shell/app_handle.hpp"

namespace corvala::app {

// How the managed state is made: the product's defaults; tests choose the
// credential store and the clipboard.
struct StartupSettings {
  credentials::StoreBuilder credential_store = credentials::native_store_builder();
  desktop::ClipboardMonitorSettings clipboard;
};

// The one place that installs the managed state, for the application and the
// headless runner alike: the stream registry, the keychain (its store starts on
// first use) and the clipboard monitor (stopped). Run before the setup step.
void install_startup_state(shell::AppHandle& app, StartupSettings settings = {});

// The setup step, run once when the event loop is ready and the main window
// exists: the mini window (hidden), the clipboard monitor, and the loading of
// the MCP server list as a task nobody waits for. `loading_done`, when given,
// is called once that task has ended (the headless runner waits on it).
void setup_app(const std::shared_ptr<shell::AppHandle>& app, std::function<void()> loading_done = {});

}  // namespace corvala::app
