#pragma once
// The two read-only operations on the local server: is one there (and which
// version, which models), and the list of installed models.
#include <expected>
#include <vector>

#include "ollama/ollama_client.hpp"
#include "ollama/records.hpp"
#include "runtime/task.hpp"

namespace corvala::ollama {

Task<std::expected<OllamaStatus, OllamaError>> probe_ollama(const OllamaClient& client);
Task<std::expected<std::vector<ModelResponse>, OllamaError>> list_local_models(const OllamaClient& client);

}  // namespace corvala::ollama
