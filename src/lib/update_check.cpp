/*
 * Runs the update check. It builds an updater from the app's settings and this build's version,
 * asks the release endpoint whether a newer release exists, and turns the answer into the
 * command's JSON reply.
 */
#include "lib/update_check.hpp"

#include <fmt/format.h>

#include "lib/app_config.hpp"
#include "lib/desktop_commands.hpp"
#include "lib/updater.hpp"

namespace corvala::lib {

Task<CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle> app) {
  // Uses the default client options; the second overload lets callers pass other options, such as
  // extra trusted certificates.
  co_return co_await check_for_updates(std::move(app), http::ClientOptions{});
}

Task<CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle> app, http::ClientOptions options) {
  auto updater = build_updater(app->updater_settings(), kVersion);
  if (!updater) co_return std::unexpected(fmt::format("Updater not available: {}", updater.error().display()));

  auto release = co_await check_for_release(updater->endpoint, updater->current, std::move(options));
  if (!release) co_return std::unexpected(fmt::format("Failed to check for updates: {}", release.error().display()));
  // When there is no newer release, the reply is JSON null rather than an error.
  if (!*release) co_return json::Record(nullptr);

  const Release& r = **release;
  json::Record info;
  info["version"] = r.version;
  // An absent note or date becomes JSON null, so the page always sees all three keys.
  info["body"] = r.notes ? json::Record(*r.notes) : json::Record(nullptr);
  info["date"] = r.date ? json::Record(format_release_date(*r.date)) : json::Record(nullptr);
  co_return info;
}

}  // namespace corvala::lib
