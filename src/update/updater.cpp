/*
 * Decides whether the release manifest offers an update for this build. build_updater checks the
 * settings and the running version before any network work. check_for_release makes a client with
 * a default time limit, sends one request to the endpoint, reads a body capped at
 * kMaxManifestBytes and parses it. It then hands the manifest to newer_release with
 * current_platform(). UpdaterError pairs a Kind with a detail string, and display() wraps the
 * detail in that kind's sentence.
 */
#include "update/updater.hpp"

#include <fmt/format.h>

#include "http/url.hpp"
#include "runtime/try.hpp"

namespace corvala::update {

std::string UpdaterError::display() const {
  switch (kind_) {
    case Kind::NotConfigured: return fmt::format("the updater is not configured: {}", detail_);
    case Kind::BadEndpoint: return fmt::format("invalid updater endpoint: {}", detail_);
    case Kind::Fetch: return fmt::format("could not fetch the release manifest: {}", detail_);
    case Kind::Status: return fmt::format("the release manifest request failed with status {}", detail_);
    case Kind::Manifest: return fmt::format("could not read the release manifest: {}", detail_);
    case Kind::NoDownload: return fmt::format("the release manifest has no download for `{}`", detail_);
  }
  // Reached only for a kind value outside the enumerators.
  return detail_;
}

// Chosen at compile time: the OS and the architecture are joined by a dash into one literal, so a
// Linux x86-64 build gives "linux-x86_64". Unmatched systems fall back to "linux", and unmatched
// CPUs to "unknown".
std::string_view current_platform() {
#if defined(__APPLE__)
#define CORVALA_OS "darwin"
#elif defined(_WIN32)
#define CORVALA_OS "windows"
#else
#define CORVALA_OS "linux"
#endif
#if defined(__x86_64__)
#define CORVALA_ARCH "x86_64"
#elif defined(__aarch64__)
#define CORVALA_ARCH "aarch64"
#elif defined(__i386__)
#define CORVALA_ARCH "i686"
#elif defined(__arm__)
#define CORVALA_ARCH "armv7"
#else
#define CORVALA_ARCH "unknown"
#endif
  return CORVALA_OS "-" CORVALA_ARCH;
}

std::expected<std::optional<Release>, UpdaterError> newer_release(const UpdateManifest& manifest,
                                                                  const SemanticVersion& current, std::string_view platform) {
  // Equal or lower precedence means no update, answered as an empty optional rather than an error.
  // Build metadata plays no part, so 1.2.0+b2 is not newer than 1.2.0.
  if (compare_precedence(manifest.version, current) <= 0) return std::optional<Release>();
  // A release that cannot be installed here is no update for this machine.
  if (manifest.platforms.find(platform) == manifest.platforms.end()) {
    return std::unexpected(UpdaterError(UpdaterError::Kind::NoDownload, std::string(platform)));
  }
  // The version is rewritten with text(), so a manifest's "v1.2.0" is answered as "1.2.0".
  return Release{manifest.version.text(), manifest.notes, manifest.pub_date};
}

}  // namespace corvala::update

namespace corvala::update {
namespace {

using Kind = UpdaterError::Kind;

// The body, refused once it grows past the limit.
Task<std::expected<std::string, UpdaterError>> read_body(http::Response& response) {
  // Pieces are collected until next_piece answers an empty optional. The size is checked before
  // each append, so body never passes kMaxManifestBytes; a transport error is a Fetch error and an
  // oversized body is a Manifest error.
  std::string body;
  for (;;) {
    auto piece = co_await response.next_piece();
    if (!piece) co_return std::unexpected(UpdaterError(Kind::Fetch, piece.error().display()));
    if (!*piece) co_return body;
    if (body.size() + (*piece)->size() > kMaxManifestBytes) {
      co_return std::unexpected(UpdaterError(Kind::Manifest, fmt::format("larger than {} bytes", kMaxManifestBytes)));
    }
    body += **piece;
  }
}

}  // namespace

std::expected<Updater, UpdaterError> build_updater(const std::optional<shell::UpdaterSettings>& settings,
                                                   std::string_view current_version) {
  // Missing settings and an empty endpoint list are both reported as NotConfigured.
  if (!settings || settings->endpoints.empty()) {
    return std::unexpected(UpdaterError(Kind::NotConfigured, "no release-manifest endpoint is set"));
  }
  // Only the first endpoint is used; later ones are never tried.
  const auto& endpoint = settings->endpoints.front();
  auto url = http::parse_url(endpoint);
  if (!url) return std::unexpected(UpdaterError(Kind::BadEndpoint, fmt::format("`{}`: {}", endpoint, url.error())));
  // The manifest decides what the application offers to install: only over TLS.
  if (!url->tls) return std::unexpected(UpdaterError(Kind::BadEndpoint, fmt::format("`{}` is not an HTTPS URL", endpoint)));
  // The running version is parsed without allow_v, so "v1.0.0" here fails as NotConfigured.
  auto current = parse_semver(current_version);
  if (!current) return std::unexpected(UpdaterError(Kind::NotConfigured, current.error()));
  return Updater{endpoint, std::move(*current)};
}

Task<std::expected<std::optional<Release>, UpdaterError>> check_for_release(std::string endpoint, SemanticVersion current,
                                                                            Product product,
                                                                            http::ClientOptions options) {
  // A caller's own time limit is kept; only a missing one gets kManifestTimeLimit.
  if (!options.time_limit) options.time_limit = kManifestTimeLimit;
  auto client = http::Client::create(std::move(options));
  if (!client) co_return std::unexpected(UpdaterError(Kind::Fetch, client.error().display()));

  http::Request request;
  request.url = std::move(endpoint);
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"User-Agent", fmt::format("{}/{}", product.package_name, product.version)});
  auto response = co_await client->send(std::move(request));
  if (!response) co_return std::unexpected(UpdaterError(Kind::Fetch, response.error().display()));
  // Any non-success status fails before the body is read, with the status text as the detail.
  if (!response->is_success()) co_return std::unexpected(UpdaterError(Kind::Status, response->status_text()));

  CORVALA_CO_TRY(body, co_await read_body(*response));
  auto manifest = read_update_manifest(body);
  if (!manifest) co_return std::unexpected(UpdaterError(Kind::Manifest, manifest.error()));
  // The platform is this build's own, so a newer release with no entry for it is answered as
  // NoDownload.
  co_return newer_release(*manifest, current, current_platform());
}

}  // namespace corvala::update
