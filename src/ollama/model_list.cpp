/*
 * Implements the two read-only calls on the local server on top of one GET helper, which yields
 * the body or an error and flags a connect failure. Listing fetches /api/tags and reads it.
 * Probing fetches /api/version and takes a refused connection as a not-running answer rather than
 * an error. On success the probe also lists the models, so it makes two requests.
 */
#include "ollama/model_list.hpp"

#include <fmt/format.h>

#include "runtime/try.hpp"

namespace corvala::ollama {
namespace {

// GET with no body and no headers of our own; the whole body, or the error.
// A connect failure is told apart so that the probe can treat it as an answer.
struct Fetched {
  std::optional<std::string> body;
  std::optional<OllamaError> error;
  bool connect_failed = false;
};

Task<Fetched> fetch(const OllamaClient& client, std::string_view path, std::string_view parse_what) {
  http::Request request{"GET", fmt::format("{}{}", client.base_url, path)};
  auto reply = co_await client.http.send(std::move(request));
  if (!reply) {
    // The failure is mapped to an error kind, and a connect failure is also flagged so that
    // probe_ollama can answer instead of failing.
    co_return Fetched{std::nullopt, from_send_failure(reply.error()),
                      reply.error().kind == http::FailureKind::Connect};
  }
  if (!reply->is_success()) {
    co_return Fetched{std::nullopt, OllamaError::http(fmt::format("HTTP {}", reply->status_text())), false};
  }
  auto body = co_await reply->text();
  if (!body) {
    co_return Fetched{std::nullopt, OllamaError::parse(fmt::format("Failed to parse {} response: {}", parse_what,
                                                                   body.error().description)),
                      false};
  }
  co_return Fetched{std::move(*body), std::nullopt, false};
}

}  // namespace

Task<std::expected<std::vector<ModelResponse>, OllamaError>> list_local_models(const OllamaClient& client) {
  auto fetched = co_await fetch(client, "/api/tags", "tags");
  if (fetched.error) co_return std::unexpected(std::move(*fetched.error));
  auto tags = read_tags_response(*fetched.body);
  if (!tags) co_return std::unexpected(OllamaError::parse(fmt::format("Failed to parse tags response: {}", tags.error())));
  co_return std::move(tags->models);
}

Task<std::expected<OllamaStatus, OllamaError>> probe_ollama(const OllamaClient& client) {
  auto fetched = co_await fetch(client, "/api/version", "version");
  // This is checked before the error: an unreachable server is a valid answer with running false,
  // no version and no models.
  if (fetched.connect_failed) co_return OllamaStatus{false, std::nullopt, {}};
  if (fetched.error) co_return std::unexpected(std::move(*fetched.error));
  auto version = read_version_response(*fetched.body);
  if (!version) {
    co_return std::unexpected(OllamaError::parse(fmt::format("Failed to parse version response: {}", version.error())));
  }
  // A failing model list fails the whole probe, even after the version was read.
  CORVALA_CO_TRY(models, co_await list_local_models(client));
  co_return OllamaStatus{true, std::move(version->version), std::move(models)};
}

}  // namespace corvala::ollama
