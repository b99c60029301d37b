#include "credentials/keychain.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "runtime/try.hpp"
#include "text/unicode.hpp"

namespace corvala::credentials {

namespace {

constexpr std::string_view kServiceName = "corvala-desktop";

}  // namespace

StoreBuilder native_store_builder() {
  return [] { return platform::build_native_store(); };
}

Keychain::Keychain(StoreBuilder builder) : builder_(std::move(builder)) {}

void Keychain::start() {
  auto store = builder_();
  if (!store) {
    fmt::print(stderr, "Warning: Failed to initialize native credential store: {}\n",
               store.error().display());
    std::fflush(stderr);
    return;
  }
  std::lock_guard lock(store_mutex_);
  store_ = std::move(*store);
}

std::string Keychain::service_name() {
  if (!started_.load(std::memory_order_acquire)) {
    std::lock_guard lock(start_mutex_);
    if (!started_.load(std::memory_order_relaxed)) {
      start();
      started_.store(true, std::memory_order_release);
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
  std::shared_ptr<platform::CredentialStore> store;
  {
    std::lock_guard lock(store_mutex_);
    store = store_;
  }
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
