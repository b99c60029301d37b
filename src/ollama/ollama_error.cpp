/*
 * Maps local-server errors to their shown texts and sorts HTTP send failures into error kinds.
 * Time-outs and connect failures drop the failure's description; other failures keep it.
 */
#include "ollama/ollama_error.hpp"

#include <fmt/format.h>

namespace corvala::ollama {

std::string OllamaError::display() const {
  switch (kind) {
    case Kind::NotRunning: return "Ollama service not running";
    case Kind::Connection: return fmt::format("Failed to connect to Ollama: {}", text);
    case Kind::StartFailed: return fmt::format("Failed to start Ollama: {}", text);
    case Kind::Timeout: return "Request timeout";
    case Kind::Http: return fmt::format("HTTP request failed: {}", text);
    case Kind::Parse: return fmt::format("Failed to parse response: {}", text);
  }
  return {};
}

OllamaError from_send_failure(const http::Failure& failure) {
  switch (failure.kind) {
    case http::FailureKind::Timeout: return OllamaError::timeout();
    case http::FailureKind::Connect: return OllamaError::not_running();
    case http::FailureKind::Other: break;
  }
  // Other failures, and any kind outside the three, become an HTTP error that carries the
  // failure's own description.
  return OllamaError::http(failure.description);
}

}  // namespace corvala::ollama
