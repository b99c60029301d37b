/*
 * Builds a client from settings: an HTTP client with the given time limit, and the base URL as
 * given. A creation failure becomes a connection error.
 */
#include "ollama/ollama_client.hpp"

namespace corvala::ollama {

std::expected<OllamaClient, OllamaError> new_ollama_client(const OllamaClientSettings& settings) {
  http::ClientOptions options;
  options.time_limit = settings.time_limit;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(OllamaError::connection(client.error().description));
  return OllamaClient{settings.base_url, std::move(*client)};
}

}  // namespace corvala::ollama
