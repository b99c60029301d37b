/*
 * Runs the update check command. It builds an updater from the app's settings and the product
 * version, then fetches the manifest. It answers null when there is no newer release, and
 * otherwise a record of version, body and date. Each failure becomes a message string.
 */
#include "update/update_check.hpp"

#include <fmt/format.h>

#include "update/updater.hpp"

namespace corvala::update {

Task<shell::CommandResult> check_for_updates(std::shared_ptr<shell::AppHandle> app, Product product,
                                             http::ClientOptions options) {
  auto updater = build_updater(app->updater_settings(), product.version);
  if (!updater) co_return std::unexpected(fmt::format("Updater not available: {}", updater.error().display()));

  auto release = co_await check_for_release(updater->endpoint, updater->current, product, std::move(options));
  if (!release) co_return std::unexpected(fmt::format("Failed to check for updates: {}", release.error().display()));
  // An empty optional means the manifest's version is not newer than the running one.
  if (!*release) co_return json::Record(nullptr);

  const Release& r = **release;
  json::Record info;
  info["version"] = r.version;
  info["body"] = r.notes ? json::Record(*r.notes) : json::Record(nullptr);
  info["date"] = r.date ? json::Record(format_release_date(*r.date)) : json::Record(nullptr);
  co_return info;
}

}  // namespace corvala::update
