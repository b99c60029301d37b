#pragma once
// The system keyring as the credential layer sees it: items named by a service
// and an account, each holding one password text. A store is built once and
// installed as the process-wide default; entries are opened on the default.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvala::platform {

// Every failure of the keyring, with the text that the keyring gave for it.
struct KeyringError {
  std::string text;

  const std::string& display() const { return text; }
};

// The texts of the failures every store reports the same way.
inline constexpr std::string_view kNoMatchingCredential = "No matching credential found";
inline constexpr std::string_view kNoDefaultStore =
    "No default store has been set, so cannot search or create entries";
// The item is there but its keyring stayed locked (the person was asked to
// unlock it and did not, or could not be asked).
inline constexpr std::string_view kKeyringLocked =
    "The keyring is locked: unlock it in the desktop's keyring settings, then try again";

// One keyring. Calls block until the keyring answers, which may be only once
// the person has answered the desktop's request to unlock it.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Whether the store accepts an entry for (service, account) at all.
  virtual std::expected<void, KeyringError> check_entry(std::string_view service,
                                                        std::string_view account);
  // Creates or replaces the item.
  virtual std::expected<void, KeyringError> set_password(std::string_view service,
                                                         std::string_view account,
                                                         std::string_view password) = 0;
  // A missing item fails with kNoMatchingCredential; one whose keyring is
  // locked is unlocked first, and fails with kKeyringLocked if it stays locked.
  virtual std::expected<std::string, KeyringError> get_password(std::string_view service,
                                                                std::string_view account) = 0;
  // As get_password for a missing item and a locked keyring.
  virtual std::expected<void, KeyringError> delete_password(std::string_view service,
                                                            std::string_view account) = 0;
};

// One item of the default store, held for one operation.
class CredentialEntry {
 public:
  CredentialEntry(std::shared_ptr<CredentialStore> store, std::string service, std::string account);

  std::expected<void, KeyringError> set_password(std::string_view password) const;
  std::expected<std::string, KeyringError> get_password() const;
  std::expected<void, KeyringError> delete_password() const;

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string service_;
  std::string account_;
};

// Builds the store of the platform's keyring (on Linux the Secret Service).
std::expected<std::shared_ptr<CredentialStore>, KeyringError> build_native_store();

}  // namespace corvala::platform
