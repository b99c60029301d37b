/*
 * Converts between provider names and the Provider enum, and derives each provider's keyring
 * account from its canonical name.
 */
#include "credentials/provider.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace corvala::credentials {

std::expected<Provider, std::string> parse_provider(std::string_view text) {
  // The comparison is on the lower-cased text, so "OpenAI" parses, while " openai" with a leading
  // space does not.
  const std::string lowered = text::lower_case(text);
  if (lowered == "openai") return Provider::OpenAi;
  if (lowered == "anthropic") return Provider::Anthropic;
  if (lowered == "google") return Provider::Google;
  return std::unexpected(
      fmt::format("Unknown provider: {}. Supported: openai, anthropic, google", text));
}

std::string_view format_provider(Provider provider) {
  switch (provider) {
    case Provider::OpenAi:
      return "openai";
    case Provider::Anthropic:
      return "anthropic";
    case Provider::Google:
      return "google";
  }
  return "openai";  // not reached: the switch covers every provider
}

std::string provider_account(Provider provider) {
  // For example, Provider::Anthropic gives "api_key_anthropic".
  return fmt::format("api_key_{}", format_provider(provider));
}

}  // namespace corvala::credentials
