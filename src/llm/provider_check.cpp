/*
 * Decides whether a provider accepts a key. The name picks a client, and ask_provider builds it,
 * tests the key's form and sends one request. Refusals, malformed keys and Google keys become an
 * invalid-key result; network, time-out and client failures become the error text.
 */
#include "llm/provider_check.hpp"

#include "llm/anthropic/anthropic_client.hpp"
#include "llm/key_format.hpp"
#include "llm/openai/openai_client.hpp"
#include "runtime/try.hpp"
#include "text/unicode.hpp"

namespace corvala::llm {

using credentials::Provider;

namespace {

constexpr const char* kOpenAiBase = "https://api.openai.com";
constexpr const char* kAnthropicBase = "https://api.anthropic.com";

// Only the time limit and the extra certificates are passed on; every other option keeps the
// client's defaults.
http::ClientOptions client_options(const ProviderEndpoints& endpoints) {
  http::ClientOptions options;
  options.time_limit = endpoints.time_limit;
  options.extra_root_certificates = endpoints.extra_root_certificates;
  return options;
}

// Builds the provider's client, tests the key's form, then asks the provider
// with the trimmed key. Each check has a client of its own.
template <class ProviderClient>
Task<std::expected<void, LlmError>> ask_provider(std::string base_url, const std::string& key,
                                                 const ProviderEndpoints& endpoints) {
  // The client is built before the format test, so a client failure is reported even for a
  // malformed key.
  CORVALA_CO_TRY(client, ProviderClient::create(std::move(base_url), client_options(endpoints)));
  CORVALA_CO_TRY_VOID(check_api_key_format(key));
  // The format test trims in the same way, so the key sent is the one that was measured.
  co_return co_await client.check_key(std::string(text::trim_white_space(key)));
}

}  // namespace

ProviderEndpoints ProviderEndpoints::fixed() {
  return ProviderEndpoints{kOpenAiBase, kAnthropicBase, std::chrono::milliseconds(15'000), {}};
}

Task<std::expected<ValidationResult, std::string>> validate_provider_key(std::string provider_name,
                                                                         std::string key,
                                                                         ProviderEndpoints endpoints) {
  CORVALA_CO_TRY(provider, credentials::parse_provider(provider_name));

  std::expected<void, LlmError> verdict;
  switch (provider) {
    case Provider::Google:
      // Status 0 shows that no request was made. Because the kind is ProviderResponse, this counts
      // as a judgement, so a Google key yields an invalid-key result.
      verdict = std::unexpected(
          LlmError::provider_response(0, "Google provider validation is not yet supported"));
      break;
    case Provider::OpenAi:
      verdict = co_await ask_provider<OpenAiClient>(endpoints.openai_base, key, endpoints);
      break;
    case Provider::Anthropic:
      verdict = co_await ask_provider<AnthropicClient>(endpoints.anthropic_base, key, endpoints);
      break;
  }
  if (verdict) co_return ValidationResult{true, provider, std::nullopt};
  if (verdict.error().judges_key()) co_return invalid_key_result(provider, verdict.error().display());
  co_return std::unexpected(verdict.error().display());
}

}  // namespace corvala::llm
