#pragma once
// The keychain: the application's credential store, managed state of the
// application, started on its first use. What every keyring operation shares:
// the service name (whose first use starts the store), entries, the not-found
// test and storing a provider's key. Keyring calls block the calling thread
// until the keyring answers; they are short and are not moved off the worker
// thread.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "credentials/credential_error.hpp"
#include "credentials/provider.hpp"
#include "platform/credential_store.hpp"

namespace corvala::credentials {

// The keyring account of the session token of the backend service.
inline constexpr std::string_view kSessionAccount = "session_token";

// What the start builds: the platform's store, or (in tests) another one.
using StoreBuilder =
    std::function<std::expected<std::shared_ptr<platform::CredentialStore>, platform::KeyringError>()>;

// The platform's store (on Linux the Secret Service).
StoreBuilder native_store_builder();

class Keychain {
 public:
  explicit Keychain(StoreBuilder builder = native_store_builder());

  // "corvala-desktop". The first call starts the store; callers arriving
  // meanwhile wait for it, later calls skip it. A store that cannot be built
  // writes one warning line and leaves the keychain without a store.
  std::string service_name();

  // An entry of the store. A failure is StoreFailed with the detail
  // "Failed to create entry: {}", whatever the caller meant to do with it.
  std::expected<platform::CredentialEntry, CredentialError> open_entry(std::string_view service,
                                                                       std::string_view account) const;

  // Writes `key` exactly as passed into the provider's item.
  std::expected<void, CredentialError> store_provider_key(std::string_view service, Provider provider,
                                                          std::string_view key) const;

 private:
  void start();

  StoreBuilder builder_;  // used once, under start_mutex_
  std::mutex start_mutex_;
  std::atomic<bool> started_{false};
  mutable std::mutex store_mutex_;
  std::shared_ptr<platform::CredentialStore> store_;  // under store_mutex_
};

// Whether the keyring's error means that the item does not exist.
bool is_not_found_error(const platform::KeyringError& error);

}  // namespace corvala::credentials
