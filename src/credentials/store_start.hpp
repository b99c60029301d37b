#pragma once
// The seam of the credential store's one-time start, for tests: which store
// the start builds, and forgetting that it has run.
#include <expected>
#include <functional>
#include <memory>

#include "platform/credential_store.hpp"

namespace corvala::credentials {

using StoreBuilder =
    std::function<std::expected<std::shared_ptr<platform::CredentialStore>, platform::KeyringError>()>;

// Removes the default store and forgets the start, so that the next keyring
// operation starts the store again, this time built by `builder`.
void restart_credential_store_with(StoreBuilder builder);

}  // namespace corvala::credentials
