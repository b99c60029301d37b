#include "credentials/keychain.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "credentials/store_start.hpp"
#include "runtime/try.hpp"
#include "text/unicode.hpp"

namespace corvala::credentials {

namespace {

constexpr std::string_view kServiceName = "corvala-desktop";

// The once-guard of the start. A mutex rather than std::once_flag so that
// tests can run the start again.
std::mutex start_mutex;
std::atomic<bool> start_done{false};
StoreBuilder store_builder = [] { return platform::build_native_store(); };  // under start_mutex

}  // namespace

void init_native_store() {
  auto store = store_builder();
  if (!store) {
    fmt::print(stderr, "Warning: Failed to initialize native credential store: {}\n",
               store.error().display());
    std::fflush(stderr);
    return;
  }
  platform::set_default_store(std::move(*store));
}

std::string service_name() {
  if (!start_done.load(std::memory_order_acquire)) {
    std::lock_guard lock(start_mutex);
    if (!start_done.load(std::memory_order_relaxed)) {
      init_native_store();
      start_done.store(true, std::memory_order_release);
    }
  }
  return std::string(kServiceName);
}

void restart_credential_store_with(StoreBuilder builder) {
  std::lock_guard lock(start_mutex);
  platform::set_default_store(nullptr);
  store_builder = std::move(builder);
  start_done.store(false, std::memory_order_release);
}

std::expected<platform::CredentialEntry, CredentialError> open_entry(std::string_view service,
                                                                     std::string_view account) {
  auto entry = platform::open_default_entry(service, account);
  if (!entry) {
    return std::unexpected(CredentialError{
        CredentialError::Kind::StoreFailed,
        fmt::format("Failed to create entry: {}", entry.error().display())});
  }
  return std::move(*entry);
}

bool is_not_found_error(const platform::KeyringError& error) {
  const std::string text = text::lower_case(error.display());
  for (std::string_view phrase : {"not found", "no matching", "no entry", "no password"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::expected<void, CredentialError> store_provider_key(std::string_view service, Provider provider,
                                                        std::string_view key) {
  CORVALA_TRY(entry, open_entry(service, provider_account(provider)));
  if (auto stored = entry.set_password(key); !stored) {
    return std::unexpected(
        CredentialError{CredentialError::Kind::StoreFailed,
                        fmt::format("{}: {}", format_provider(provider), stored.error().display())});
  }
  return {};
}

}  // namespace corvala::credentials
