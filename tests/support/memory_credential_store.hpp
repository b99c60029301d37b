#pragma once
// A credential store in memory for tests, whose operations can be told to fail
// with a given keyring text, or to wait (as a keyring does while it asks the
// person to unlock it) until released.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "credentials/keychain.hpp"
#include "platform/credential_store.hpp"

namespace corvala::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  enum class Operation { OpenEntry, Set, Get, Delete };

  // Every later `operation` fails with `text` until succeed() is called.
  void fail(Operation operation, std::string text);
  void succeed(Operation operation);

  // Every later `operation` waits until release(), blocking its thread.
  void hold(Operation operation);
  void release();
  // Waits (at most `limit`) until `count` calls are held.
  bool wait_for_held(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Direct access to the items, bypassing injected failures.
  void put(const std::string& service, const std::string& account, std::string password);
  std::optional<std::string> item(const std::string& service, const std::string& account) const;
  std::size_t size() const;

  std::expected<void, platform::KeyringError> check_entry(std::string_view service,
                                                          std::string_view account) override;
  std::expected<void, platform::KeyringError> set_password(std::string_view service,
                                                           std::string_view account,
                                                           std::string_view password) override;
  std::expected<std::string, platform::KeyringError> get_password(std::string_view service,
                                                                  std::string_view account) override;
  std::expected<void, platform::KeyringError> delete_password(std::string_view service,
                                                              std::string_view account) override;

 private:
  std::optional<platform::KeyringError> injected(Operation operation) const;
  void wait_if_held(Operation operation, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Operation> held_;
  int waiting_ = 0;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::map<Operation, std::string> failures_;
};

// A start of a keychain (`builder`, for a test app's settings or a keychain of
// its own) that builds a fresh memory store, and how often it built it.
struct MemoryStoreStart {
  std::shared_ptr<MemoryCredentialStore> store;
  std::shared_ptr<std::atomic<int>> builds;
  credentials::StoreBuilder builder;
};
MemoryStoreStart memory_store_start();

// A start of a keychain that fails with `text`, and how often it was
// attempted; once `comes_up` is set, it builds `store` instead (a keyring that
// came up after the first call).
struct FailingStoreStart {
  std::shared_ptr<std::atomic<int>> attempts;
  std::shared_ptr<std::atomic<bool>> comes_up;
  std::shared_ptr<MemoryCredentialStore> store;
  credentials::StoreBuilder builder;
};
FailingStoreStart failing_store_start(std::string text);

}  // namespace corvala::testing
