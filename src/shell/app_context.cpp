/*
 * Reads the updater plugin's settings out of the compiled-in plugin configuration, keeping only
 * fields of the expected JSON types.
 */
#include "shell/app_context.hpp"

namespace corvala::shell {

std::optional<UpdaterSettings> ApplicationContext::updater_settings() const {
  if (!plugins.is_object() || !plugins.contains("updater")) return std::nullopt;
  const auto& updater = plugins["updater"];
  UpdaterSettings settings;
  // Entries that are not strings are skipped; a missing or non-array endpoints leaves the list
  // empty.
  if (updater.contains("endpoints") && updater["endpoints"].is_array()) {
    for (const auto& endpoint : updater["endpoints"]) {
      if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (updater.contains("pubkey") && updater["pubkey"].is_string()) {
    settings.public_key = updater["pubkey"].get<std::string>();
  }
  return settings;
}

}  // namespace corvala::shell
