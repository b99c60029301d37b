/*
 * Turns a provider's reply outside 2xx into an LlmError. A 401 or 403 always means the key was
 * refused. Any other status carries the provider's message: the one in its error envelope, else
 * the trimmed body.
 */
#include "llm/refusal.hpp"

#include "llm/anthropic/anthropic_error.hpp"
#include "llm/openai/openai_error.hpp"
#include "text/unicode.hpp"

namespace corvala::llm {

using credentials::Provider;

namespace {

std::string provider_message(Provider provider, std::string_view body_text) {
  if (provider == Provider::Anthropic) {
    if (auto envelope = read_anthropic_error(body_text)) return std::move(envelope->error.message);
  } else if (auto envelope = read_openai_error(body_text)) {
    return std::move(envelope->error.message);
  }
  return std::string(text::trim_white_space(body_text));
}

bool says_authentication_failed(std::string_view message) {
  const std::string lowered = text::lower_case(message);
  // The phrases are matched against the lower-cased message, so their case in the reply does not
  // matter.
  for (std::string_view phrase : {"authentication", "invalid x-api-key", "api key"}) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

LlmError judge_refusal(Provider provider, std::uint16_t status, std::string_view body_text) {
  if (status == 401 || status == 403) return LlmError::authentication_failed();
  std::string message = provider_message(provider, body_text);
  // Anthropic can report a bad key as a 400. For example, "Invalid X-API-Key" lowers to contain
  // "invalid x-api-key" and becomes authentication_failed rather than a provider response.
  if (provider == Provider::Anthropic && status == 400 && says_authentication_failed(message)) {
    return LlmError::authentication_failed();
  }
  return LlmError::provider_response(status, std::move(message));
}

}  // namespace corvala::llm
