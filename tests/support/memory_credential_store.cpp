/*
 * Implements the in-memory credential store. One mutex guards the items, the injected failures,
 * the held operation and the count of held callers, and one condition variable wakes both held
 * callers and wait_for_held. Each store-interface call takes the lock, parks in wait_if_held if
 * its operation is held, then returns any injected failure, and only after that touches the items.
 * The two start functions wrap a store in a builder whose shared counters let a test see how often
 * the builder ran.
 */
#include "support/memory_credential_store.hpp"

namespace corvala::testing {

using platform::KeyringError;

void MemoryCredentialStore::fail(Operation operation, std::string text) {
  std::lock_guard lock(mutex_);
  // A later fail() for the same operation replaces the text, and the failure stays until
  // succeed().
  failures_[operation] = std::move(text);
}

void MemoryCredentialStore::succeed(Operation operation) {
  std::lock_guard lock(mutex_);
  failures_.erase(operation);
}

void MemoryCredentialStore::hold(Operation operation) {
  std::lock_guard lock(mutex_);
  // Only one operation can be held, so a second hold() replaces the first rather than adding to
  // it.
  held_ = operation;
}

void MemoryCredentialStore::release() {
  std::lock_guard lock(mutex_);
  held_.reset();
  // Wakes the held callers, whose predicate now sees no hold, and also any wait_for_held.
  changed_.notify_all();
}

bool MemoryCredentialStore::wait_for_held(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Returns false when `limit` passes before `count` callers are parked. waiting_ drops again as
  // released callers leave, so the count is of callers parked at this moment.
  return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
}

// Precondition: `lock` holds mutex_. The wait gives up the mutex while parked, so put(), release()
// and other calls can run meanwhile.
void MemoryCredentialStore::wait_if_held(Operation operation, std::unique_lock<std::mutex>& lock) {
  if (held_ != operation) return;
  ++waiting_;
  // Tells wait_for_held that one more caller is parked.
  changed_.notify_all();
  changed_.wait(lock, [&] { return held_ != operation; });
  --waiting_;
}

void MemoryCredentialStore::put(const std::string& service, const std::string& account,
                                std::string password) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = std::move(password);
}

std::optional<std::string> MemoryCredentialStore::item(const std::string& service,
                                                       const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find({service, account});
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// Reads failures_ without locking, because every caller already holds mutex_.
std::optional<KeyringError> MemoryCredentialStore::injected(Operation operation) const {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return KeyringError{found->second};
}

std::expected<void, KeyringError> MemoryCredentialStore::check_entry(std::string_view,
                                                                     std::string_view) {
  std::unique_lock lock(mutex_);
  // The hold is checked before the injected failure, so a held call that is also set to fail fails
  // only after release(), with the failure set at that moment.
  wait_if_held(Operation::OpenEntry, lock);
  if (auto error = injected(Operation::OpenEntry)) return std::unexpected(*error);
  return {};
}

std::expected<void, KeyringError> MemoryCredentialStore::set_password(std::string_view service,
                                                                      std::string_view account,
                                                                      std::string_view password) {
  std::unique_lock lock(mutex_);
  wait_if_held(Operation::Set, lock);
  if (auto error = injected(Operation::Set)) return std::unexpected(*error);
  // Overwrites any password already kept for the same service and account.
  items_[{std::string(service), std::string(account)}] = std::string(password);
  return {};
}

std::expected<std::string, KeyringError> MemoryCredentialStore::get_password(
    std::string_view service, std::string_view account) {
  std::unique_lock lock(mutex_);
  wait_if_held(Operation::Get, lock);
  if (auto error = injected(Operation::Get)) return std::unexpected(*error);
  auto found = items_.find({std::string(service), std::string(account)});
  if (found == items_.end()) {
    // A missing item fails with the platform's no-match text rather than returning an empty
    // password.
    return std::unexpected(KeyringError{std::string(platform::kNoMatchingCredential)});
  }
  return found->second;
}

std::expected<void, KeyringError> MemoryCredentialStore::delete_password(std::string_view service,
                                                                         std::string_view account) {
  std::unique_lock lock(mutex_);
  wait_if_held(Operation::Delete, lock);
  if (auto error = injected(Operation::Delete)) return std::unexpected(*error);
  // erase returns the number removed, so 0 means nothing was stored for the pair.
  if (items_.erase({std::string(service), std::string(account)}) == 0) {
    return std::unexpected(KeyringError{std::string(platform::kNoMatchingCredential)});
  }
  return {};
}

MemoryStoreStart memory_store_start() {
  MemoryStoreStart start{std::make_shared<MemoryCredentialStore>(), std::make_shared<std::atomic<int>>(0), {}};
  start.builder = [store = start.store, builds = start.builds]()
      -> std::expected<std::shared_ptr<platform::CredentialStore>, KeyringError> {
    // Each build counts, and every build hands back the same store, so items put before or between
    // builds stay visible.
    ++*builds;
    return store;
  };
  return start;
}

FailingStoreStart failing_store_start(std::string text) {
  FailingStoreStart start{std::make_shared<std::atomic<int>>(0), std::make_shared<std::atomic<bool>>(false),
                          std::make_shared<MemoryCredentialStore>(), {}};
  start.builder = [attempts = start.attempts, comes_up = start.comes_up, store = start.store,
                   text = std::move(text)]() -> std::expected<std::shared_ptr<platform::CredentialStore>, KeyringError> {
    ++*attempts;
    // Reads comes_up on each attempt, so a test can flip it between calls; until then every
    // attempt fails with the same text.
    if (*comes_up) return store;
    return std::unexpected(KeyringError{text});
  };
  return start;
}

}  // namespace corvala::testing
