#pragma once
// The cloud providers whose API keys the keyring holds.
#include <expected>
#include <string>
#include <string_view>

namespace corvala::credentials {

enum class Provider { OpenAi, Anthropic, Google };

// Any capitalisation of "openai", "anthropic" or "google"; the text is not
// trimmed. Otherwise the error text, naming the text as passed.
std::expected<Provider, std::string> parse_provider(std::string_view text);

// The canonical name: "openai", "anthropic" or "google".
std::string_view format_provider(Provider provider);

// The keyring account of the provider's key: "api_key_" and the canonical name.
std::string provider_account(Provider provider);

}  // namespace corvala::credentials
