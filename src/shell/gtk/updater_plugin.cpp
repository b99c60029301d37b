/*
 * Checks the updater settings at initialisation and fails it, and so the application build, when
 * there are no settings, no endpoint or an empty public key. It registers no commands and keeps no
 * state.
 */
#include "shell/gtk/plugins.hpp"

namespace corvala::shell::gtk {
namespace {

// The update check itself reads the settings through AppHandle::updater_settings().
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  std::expected<void, std::string> initialize(GtkApp& app) override {
    auto settings = app.updater_settings();
    if (!settings || settings->endpoints.empty() || settings->public_key.empty()) {
      return std::unexpected(std::string("the configuration holds no updater endpoint or public key"));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace corvala::shell::gtk
