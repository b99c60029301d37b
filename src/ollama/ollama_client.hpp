#pragma once
// Where the local server is and the HTTP client that talks to it. Every
// command and every stream builds its own and releases it at its end.
#include <chrono>
#include <expected>
#include <string>

#include "http/client.hpp"
#include "ollama/ollama_error.hpp"

namespace corvala::ollama {

// The product's values; tests and benchmarks shorten the limit (and the
// benchmark may point elsewhere).
struct OllamaClientSettings {
  std::string base_url = "http://127.0.0.1:11434";
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

struct OllamaClient {
  std::string base_url;  // no path, no trailing slash
  http::Client http;
};

std::expected<OllamaClient, OllamaError> new_ollama_client(const OllamaClientSettings& settings = {});

}  // namespace corvala::ollama
