#pragma once
// The keychain: the application's credential store, managed state of the
// application, started on its first use. What every keyring operation shares:
// the service name (whose first use starts the store), entries, the not-found
// test and storing a provider's key.
//
// Keyring calls block the calling thread until the keyring answers, and a
// locked keyring answers only once the person has answered the desktop's
// request to unlock it. Callers on the runtime therefore run them through
// on_keyring_thread, which holds none of the runtime's workers nor the
// blocking pool's threads (file access) while they wait.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "credentials/credential_error.hpp"
#include "credentials/provider.hpp"
#include "platform/credential_store.hpp"
#include "runtime/task.hpp"

namespace corvala::credentials {

// The keyring account of the session token of the backend service.
inline constexpr std::string_view kSessionAccount = "session_token";

// What the start builds: the platform's store, or (in tests) another one.
using StoreBuilder =
    std::function<std::expected<std::shared_ptr<platform::CredentialStore>, platform::KeyringError>()>;

// The platform's store (on Linux the Secret Service).
StoreBuilder native_store_builder();

// Runs `operation` on a thread kept for keyring calls and resumes the calling
// task on its own executor once it has returned (or thrown).
Task<void> run_on_keyring_thread(std::function<void()> operation);

// The same, with the operation's value.
template <class F>
Task<std::invoke_result_t<F&>> on_keyring_thread(F operation) {
  std::optional<std::invoke_result_t<F&>> result;
  // Named, as every closure handed over in a co_await (see runtime.hpp).
  std::function<void()> step = [&] { result.emplace(operation()); };
  co_await run_on_keyring_thread(std::move(step));
  co_return std::move(*result);
}

class Keychain {
 public:
  explicit Keychain(StoreBuilder builder = native_store_builder());

  // "corvala-desktop". While there is no store, a call starts it: callers
  // arriving meanwhile wait for that start and take its outcome, and after a
  // failed start the next call tries again (the keyring may have come up
  // since). The first failed start writes one warning line; later ones
  // write nothing more.
  std::string service_name();

  // An entry of the store. A failure is StoreFailed with the detail
  // "Failed to create entry: {}", whatever the caller meant to do with it.
  std::expected<platform::CredentialEntry, CredentialError> open_entry(std::string_view service,
                                                                       std::string_view account) const;

  // Writes `key` exactly as passed into the provider's item.
  std::expected<void, CredentialError> store_provider_key(std::string_view service, Provider provider,
                                                          std::string_view key) const;

 private:
  std::shared_ptr<platform::CredentialStore> store() const;
  void start();

  StoreBuilder builder_;  // used under start_mutex_
  std::mutex start_mutex_;
  std::atomic<unsigned> starts_ended_{0};
  bool warned_ = false;  // under start_mutex_
  mutable std::mutex store_mutex_;
  std::shared_ptr<platform::CredentialStore> store_;  // under store_mutex_
};

// Whether the keyring's error means that the item does not exist.
bool is_not_found_error(const platform::KeyringError& error);

}  // namespace corvala::credentials
