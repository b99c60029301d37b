#pragma once
// The Secret Service (over D-Bus, through libsecret) as the credential store:
// one item per (service, account) in the default collection, with the
// attributes `service` and `account` and a label a person can read.
#include <expected>
#include <memory>

#include "platform/credential_store.hpp"

namespace corvala::platform {

// Connects to the Secret Service of the session bus and opens a session with
// it; fails with libsecret's text when no Secret Service can be reached.
std::expected<std::shared_ptr<CredentialStore>, KeyringError> connect_secret_service();

}  // namespace corvala::platform
