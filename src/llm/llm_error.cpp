/*
 * Gives each LlmError kind its user text and separates judgements of the key from failures to
 * reach one.
 */
#include "llm/llm_error.hpp"

#include <fmt/format.h>

namespace corvala::llm {

bool LlmError::judges_key() const {
  // Network, Timeout and ClientInit give false, so callers report them as errors rather than as an
  // invalid key.
  return kind == Kind::AuthenticationFailed || kind == Kind::ProviderResponse ||
         kind == Kind::InvalidKeyFormat;
}

std::string LlmError::display() const {
  switch (kind) {
    case Kind::AuthenticationFailed:
      return "Authentication failed: the API key was rejected by the provider.";
    case Kind::ProviderResponse:
      // Status 500 with text "overloaded" shows as "Provider error (500): overloaded".
      return fmt::format("Provider error ({}): {}", status, text);
    case Kind::InvalidKeyFormat:
      return text;
    case Kind::Network:
      return fmt::format("Network error while validating key: {}", text);
    case Kind::Timeout:
      return "Validation request timed out. Please try again.";
    case Kind::ClientInit:
      return fmt::format("Failed to initialise HTTP client: {}", text);
  }
  return text;  // not reached: the switch covers every kind
}

}  // namespace corvala::llm
