/*
 * Supplies the default check_entry and CredentialEntry, which keeps a shared store and one
 * (service, account) pair and passes that pair to the store on each password call, returning the
 * store's result unchanged.
 */
#include "platform/credential_store.hpp"

#include <utility>

namespace corvala::platform {

// Accepts every pair unless a store overrides it.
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

}  // namespace corvala::platform
