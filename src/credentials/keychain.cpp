#include "credentials/keychain.hpp"

#include <cstdio>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "runtime/try.hpp"
#include "text/unicode.hpp"

namespace corvala::credentials {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kServiceName = "corvala-desktop";

// Keyring calls wait on the keyring, and on the person while it asks to be
// unlocked; two threads let a second call go on beside one that waits, and
// further calls queue here rather than on anything else's threads. Never
// destroyed: a call may still wait on the keyring when the process ends.
asio::thread_pool& keyring_threads() {
  static auto* pool = new asio::thread_pool(2);
  return *pool;
}

}  // namespace

StoreBuilder native_store_builder() {
  return [] { return platform::build_native_store(); };
}

Task<void> run_on_keyring_thread(std::function<void()> operation) {
  auto executor = co_await asio::this_coro::executor;
  auto work = [operation = std::move(operation)]() -> Task<void> {
    operation();
    co_return;
  };
  co_await asio::co_spawn(keyring_threads(), std::move(work), asio::bind_executor(executor, asio::use_awaitable));
}

Keychain::Keychain(StoreBuilder builder) : builder_(std::move(builder)) {}

std::shared_ptr<platform::CredentialStore> Keychain::store() const {
  std::lock_guard lock(store_mutex_);
  return store_;
}

void Keychain::start() {
  auto store = builder_();
  if (!store) {
    if (!warned_) {
      fmt::print(stderr, "Warning: Failed to initialize native credential store: {}\n",
                 store.error().display());
      std::fflush(stderr);
      warned_ = true;
    }
    return;
  }
  std::lock_guard lock(store_mutex_);
  store_ = std::move(*store);
}

std::string Keychain::service_name() {
  const unsigned seen = starts_ended_.load(std::memory_order_acquire);
  if (!store()) {
    std::lock_guard lock(start_mutex_);
    // A start that ended while this call waited has given its answer: a caller
    // does not start the store a second time for nothing.
    if (starts_ended_.load(std::memory_order_relaxed) == seen && !store()) {
      start();
      starts_ended_.fetch_add(1, std::memory_order_release);
    }
  }
  return std::string(kServiceName);
}

std::expected<platform::CredentialEntry, CredentialError> Keychain::open_entry(std::string_view service,
                                                                               std::string_view account) const {
  auto failed = [](const platform::KeyringError& error) {
    return std::unexpected(CredentialError{CredentialError::Kind::StoreFailed,
                                           fmt::format("Failed to create entry: {}", error.display())});
  };
  auto store = this->store();
  if (!store) return failed(platform::KeyringError{std::string(platform::kNoDefaultStore)});
  if (auto accepted = store->check_entry(service, account); !accepted) return failed(accepted.error());
  return platform::CredentialEntry(std::move(store), std::string(service), std::string(account));
}

bool is_not_found_error(const platform::KeyringError& error) {
  const std::string text = text::lower_case(error.display());
  for (std::string_view phrase : {"not found", "no matching", "no entry", "no password"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::expected<void, CredentialError> Keychain::store_provider_key(std::string_view service, Provider provider,
                                                                  std::string_view key) const {
  CORVALA_TRY(entry, open_entry(service, provider_account(provider)));
  if (auto stored = entry.set_password(key); !stored) {
    return std::unexpected(
        CredentialError{CredentialError::Kind::StoreFailed,
                        fmt::format("{}: {}", format_provider(provider), stored.error().display())});
  }
  return {};
}

}  // namespace corvala::credentials
