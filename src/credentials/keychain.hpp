#pragma once
// What every keyring operation shares: the service name (whose first use
// starts the credential store), entries, the not-found test and storing a
// provider's key. Keyring calls block the calling thread until the keyring
// answers; they are short and are not moved off the worker thread.
#include <expected>
#include <string>
#include <string_view>

#include "credentials/credential_error.hpp"
#include "credentials/provider.hpp"
#include "platform/credential_store.hpp"

namespace corvala::credentials {

// The keyring account of the session token of the backend service.
inline constexpr std::string_view kSessionAccount = "session_token";

// "corvala-desktop". The first call in the process starts the credential
// store; callers arriving meanwhile wait for it, later calls skip it.
std::string service_name();

// The one-time start: installs the platform's store as the default, or writes
// the warning line when it cannot be built. Run only through service_name().
void init_native_store();

// An entry of the default store. A failure is StoreFailed with the detail
// "Failed to create entry: {}", whatever the caller meant to do with it.
std::expected<platform::CredentialEntry, CredentialError> open_entry(std::string_view service,
                                                                     std::string_view account);

// Whether the keyring's error means that the item does not exist.
bool is_not_found_error(const platform::KeyringError& error);

// Writes `key` exactly as passed into the provider's item.
std::expected<void, CredentialError> store_provider_key(std::string_view service, Provider provider,
                                                        std::string_view key);

}  // namespace corvala::credentials
