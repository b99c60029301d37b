#include "credentials/commands.hpp"

#include <utility>

#include <fmt/format.h>

#include "credentials/keychain.hpp"
#include "runtime/try.hpp"

namespace corvala::credentials {

namespace {

using Kind = CredentialError::Kind;

CommandResult fail(const CredentialError& error) { return std::unexpected(error.display()); }

// Reads one item: its text, or null when it does not exist. `label` names the
// item in error details ("openai", "session").
CommandResult read_item(const Keychain& keychain, const std::string& service, std::string_view account,
                        std::string_view label) {
  auto entry = keychain.open_entry(service, account);
  if (!entry) return fail(entry.error());
  auto password = entry->get_password();
  if (password) return json::Record(std::move(*password));
  if (is_not_found_error(password.error())) return json::Record(nullptr);
  return fail({Kind::RetrieveFailed, fmt::format("{}: {}", label, password.error().display())});
}

// Deletes one item; an item that does not exist counts as deleted.
CommandResult delete_item(const Keychain& keychain, const std::string& service, std::string_view account,
                          std::string_view label) {
  auto entry = keychain.open_entry(service, account);
  if (!entry) return fail(entry.error());
  auto deleted = entry->delete_password();
  if (deleted || is_not_found_error(deleted.error())) return json::Record(nullptr);
  return fail({Kind::DeleteFailed, fmt::format("{}: {}", label, deleted.error().display())});
}

}  // namespace

// Each command runs its keyring calls on a keyring thread (see keychain.hpp);
// the closures are named, as everything handed over in a co_await.
// The service name is asked for before the provider name is parsed: a command
// with a refused name still starts the credential store.

Task<CommandResult> store_session(std::shared_ptr<Keychain> keychain, std::string token) {
  auto command = [&]() -> CommandResult {
    auto entry = keychain->open_entry(keychain->service_name(), kSessionAccount);
    if (!entry) return fail(entry.error());
    if (auto stored = entry->set_password(token); !stored) {
      return fail({Kind::StoreFailed, fmt::format("session: {}", stored.error().display())});
    }
    return json::Record(nullptr);
  };
  co_return co_await on_keyring_thread(std::move(command));
}

Task<CommandResult> get_session(std::shared_ptr<Keychain> keychain) {
  auto command = [&] { return read_item(*keychain, keychain->service_name(), kSessionAccount, "session"); };
  co_return co_await on_keyring_thread(std::move(command));
}

Task<CommandResult> clear_session(std::shared_ptr<Keychain> keychain) {
  auto command = [&] { return delete_item(*keychain, keychain->service_name(), kSessionAccount, "session"); };
  co_return co_await on_keyring_thread(std::move(command));
}

Task<CommandResult> store_api_key(std::shared_ptr<Keychain> keychain, std::string provider, std::string key) {
  auto command = [&]() -> CommandResult {
    const std::string service = keychain->service_name();
    CORVALA_TRY(parsed, parse_provider(provider));
    if (auto stored = keychain->store_provider_key(service, parsed, key); !stored) return fail(stored.error());
    return json::Record(nullptr);
  };
  co_return co_await on_keyring_thread(std::move(command));
}

Task<CommandResult> get_api_key(std::shared_ptr<Keychain> keychain, std::string provider) {
  auto command = [&]() -> CommandResult {
    const std::string service = keychain->service_name();
    CORVALA_TRY(parsed, parse_provider(provider));
    return read_item(*keychain, service, provider_account(parsed), format_provider(parsed));
  };
  co_return co_await on_keyring_thread(std::move(command));
}

Task<CommandResult> delete_api_key(std::shared_ptr<Keychain> keychain, std::string provider) {
  auto command = [&]() -> CommandResult {
    const std::string service = keychain->service_name();
    CORVALA_TRY(parsed, parse_provider(provider));
    return delete_item(*keychain, service, provider_account(parsed), format_provider(parsed));
  };
  co_return co_await on_keyring_thread(std::move(command));
}

}  // namespace corvala::credentials
