/*
 * Offers the two key commands. Validating only asks the provider; storing asks it and, if the key
 * is accepted, writes the trimmed key to the keychain. The short overloads fix the endpoints to
 * the public providers, and every result leaves through write_validation_result.
 */
#include "llm/commands.hpp"

#include <fmt/format.h>

#include "credentials/keychain.hpp"
#include "llm/provider_check.hpp"
#include "runtime/try.hpp"
#include "text/unicode.hpp"

namespace corvala::llm {

Task<CommandResult> validate_api_key(std::string provider, std::string key) {
  co_return co_await validate_api_key(std::move(provider), std::move(key), ProviderEndpoints::fixed());
}

Task<CommandResult> store_validated_api_key(std::shared_ptr<credentials::Keychain> keychain, std::string provider,
                                            std::string key) {
  co_return co_await store_validated_api_key(std::move(keychain), std::move(provider), std::move(key),
                                             ProviderEndpoints::fixed());
}

Task<CommandResult> validate_api_key(std::string provider, std::string key, ProviderEndpoints endpoints) {
  // Accepted and refused keys both come back as a ValidationResult; only a check that reached no
  // judgement becomes the command's error.
  CORVALA_CO_TRY(result, co_await validate_provider_key(std::move(provider), std::move(key), std::move(endpoints)));
  co_return write_validation_result(result);
}

Task<CommandResult> store_validated_api_key(std::shared_ptr<credentials::Keychain> keychain, std::string provider,
                                            std::string key, ProviderEndpoints endpoints) {
  // Parsing first makes an unknown name fail before any request, and the parsed value is needed
  // later for storing.
  CORVALA_CO_TRY(parsed, credentials::parse_provider(provider));
  // key is copied here, not moved, because trimmed views it afterwards.
  CORVALA_CO_TRY(result, co_await validate_provider_key(std::move(provider), key, std::move(endpoints)));
  // A refused key is reported as a normal result and never stored.
  if (!result.valid) co_return write_validation_result(result);

  // Only an accepted key reaches the keyring, without the white space around it.
  const std::string_view trimmed = text::trim_white_space(key);
  // The lambda captures by reference, so it must run while trimmed and parsed are alive; it is
  // awaited at once.
  auto store = [&] { return keychain->store_provider_key(keychain->service_name(), parsed, trimmed); };
  if (auto stored = co_await credentials::on_keyring_thread(std::move(store)); !stored) {
    co_return std::unexpected(fmt::format("Failed to store API key: {}", stored.error().display()));
  }
  co_return write_validation_result(result);
}

}  // namespace corvala::llm
