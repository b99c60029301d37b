#include "platform/credential_store.hpp"

#include <mutex>
#include <utility>

namespace corvala::platform {

namespace {

std::mutex default_store_mutex;
std::shared_ptr<CredentialStore> default_store;

}  // namespace

std::expected<void, KeyringError> CredentialStore::check_entry(std::string_view, std::string_view) {
  return {};
}

CredentialEntry::CredentialEntry(std::shared_ptr<CredentialStore> store, std::string service,
                                 std::string account)
    : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)) {}

std::expected<void, KeyringError> CredentialEntry::set_password(std::string_view password) const {
  return store_->set_password(service_, account_, password);
}

std::expected<std::string, KeyringError> CredentialEntry::get_password() const {
  return store_->get_password(service_, account_);
}

std::expected<void, KeyringError> CredentialEntry::delete_password() const {
  return store_->delete_password(service_, account_);
}

void set_default_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(default_store_mutex);
  default_store = std::move(store);
}

std::expected<CredentialEntry, KeyringError> open_default_entry(std::string_view service,
                                                               std::string_view account) {
  std::shared_ptr<CredentialStore> store;
  {
    std::lock_guard lock(default_store_mutex);
    store = default_store;
  }
  if (!store) return std::unexpected(KeyringError{std::string(kNoDefaultStore)});
  if (auto accepted = store->check_entry(service, account); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  return CredentialEntry(std::move(store), std::string(service), std::string(account));
}

}  // namespace corvala::platform
