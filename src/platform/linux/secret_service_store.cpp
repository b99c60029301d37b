#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace corvala::platform {

namespace {

// Items are matched by their two attributes only, so that an item written by
// another tool with the same service and account is the same item.
const SecretSchema kItemSchema = {
    "ai.corvala.desktop.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

constexpr std::string_view kNoDefaultCollection =
    "No keyring to store into: create a keyring, or unlock one, in the desktop's keyring settings";

// A failed call, and whether it failed because what the proxy points at is no
// longer there: the service (its daemon restarted, so the bus name we hold has
// no owner), our session with it, or the collection. Opening the service again
// can mend those.
struct CallError {
  std::string text;
  bool gone = false;
};

bool is_gone(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_UNKNOWN_METHOD:  // what gnome-keyring answers for an object path it does not hold
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        return true;
      default:
        return false;
    }
  }
  // A remote error without a GLib code of its own: libsecret strips its name,
  // and the lost session ("org.freedesktop.Secret.Error.NoSession") is one.
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_DBUS_ERROR;
  return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT;
}

CallError take_error(GError* error) {
  if (!error) return CallError{"unknown Secret Service failure"};
  CallError result{error->message ? error->message : "unknown Secret Service failure", is_gone(error)};
  g_error_free(error);
  return result;
}

struct ServiceUnref {
  void operator()(SecretService* service) const { g_object_unref(service); }
};
using ServiceRef = std::unique_ptr<SecretService, ServiceUnref>;

// A proxy of its own, not libsecret's process-wide one, so that opening again
// gives a fresh proxy and session rather than the cached stale ones.
std::expected<ServiceRef, CallError> open_service() {
  GError* error = nullptr;
  // Opening the session up front makes an unreachable service fail here, once,
  // rather than at every later operation.
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(take_error(error));
  if (error) g_error_free(error);
  return ServiceRef(service);
}

// The attribute table of one item; it borrows the two texts.
class ItemAttributes {
 public:
  ItemAttributes(const std::string& service, const std::string& account)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~ItemAttributes() { g_hash_table_unref(table_); }
  ItemAttributes(const ItemAttributes&) = delete;
  ItemAttributes& operator=(const ItemAttributes&) = delete;

  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// Whether the service has a collection behind the "default" alias. Asked
// only once storing has failed, to say why in words a person can act on.
bool lacks_default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection) {
    g_object_unref(collection);
    return false;
  }
  if (error) {
    g_error_free(error);
    return false;  // the question itself failed: the store's own error says more
  }
  return true;
}

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// The items with these attributes (the first one only, unless `flags` say
// SECRET_SEARCH_ALL), their keyrings unlocked: the Secret Service asks the
// person through the desktop if one is locked. None is kNoMatchingCredential,
// and one that is still locked is kKeyringLocked.
std::expected<ItemList, CallError> find_unlocked(SecretService* service, const ItemAttributes& attributes,
                                                 SecretSearchFlags flags) {
  GError* error = nullptr;
  ItemList items(secret_service_search_sync(service, &kItemSchema, attributes.get(),
                                            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK), nullptr,
                                            &error));
  if (error) return std::unexpected(take_error(error));
  if (!items) return std::unexpected(CallError{std::string(kNoMatchingCredential)});
  for (GList* item = items.get(); item; item = item->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) {
      return std::unexpected(CallError{std::string(kKeyringLocked)});
    }
  }
  return items;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(ServiceRef service) : service_(std::move(service)) {}

  std::expected<void, KeyringError> set_password(std::string_view service, std::string_view account,
                                                 std::string_view password) override {
    const std::string service_text(service), account_text(account);
    const ItemAttributes attributes(service_text, account_text);
    const std::string label = fmt::format("{} ({})", account_text, service_text);
    auto store = [&](SecretService* secret_service) -> std::expected<void, CallError> {
      SecretValue* value =
          secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
      GError* error = nullptr;
      const gboolean stored = secret_service_store_sync(secret_service, &kItemSchema, attributes.get(),
                                                        SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error);
      secret_value_unref(value);
      if (!stored) {
        auto failure = take_error(error);
        if (failure.gone && lacks_default_collection(secret_service)) failure.text = kNoDefaultCollection;
        return std::unexpected(std::move(failure));
      }
      return {};
    };
    return keyring_result(call_reopening(store));
  }

  std::expected<std::string, KeyringError> get_password(std::string_view service,
                                                        std::string_view account) override {
    const std::string service_text(service), account_text(account);
    const ItemAttributes attributes(service_text, account_text);
    auto lookup = [&](SecretService* secret_service) -> std::expected<std::string, CallError> {
      // Not secret_service_lookup: it answers "nothing" for an item whose
      // keyring stays locked, which would read as "no key stored".
      auto found = find_unlocked(secret_service, attributes, SECRET_SEARCH_LOAD_SECRETS);
      if (!found) return std::unexpected(std::move(found.error()));
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(found->get()->data));
      if (!value) return std::unexpected(CallError{"the keyring gave no secret for the item"});
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string password(bytes, length);
      secret_value_unref(value);
      return password;
    };
    return keyring_result(call_reopening(lookup));
  }

  std::expected<void, KeyringError> delete_password(std::string_view service,
                                                    std::string_view account) override {
    const std::string service_text(service), account_text(account);
    const ItemAttributes attributes(service_text, account_text);
    auto clear = [&](SecretService* secret_service) -> std::expected<void, CallError> {
      // Clearing skips what stays locked and reports it as nothing found; the
      // key would stay while the caller is told it is gone.
      auto found = find_unlocked(secret_service, attributes, SECRET_SEARCH_ALL);
      if (!found) return std::unexpected(std::move(found.error()));
      GError* error = nullptr;
      const gboolean cleared = secret_service_clear_sync(secret_service, &kItemSchema, attributes.get(), nullptr, &error);
      if (error) return std::unexpected(take_error(error));
      if (!cleared) return std::unexpected(CallError{std::string(kNoMatchingCredential)});
      return {};
    };
    return keyring_result(call_reopening(clear));
  }

 private:
  template <class T>
  static std::expected<T, KeyringError> keyring_result(std::expected<T, CallError> result) {
    if (!result) return std::unexpected(KeyringError{std::move(result.error().text)});
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }

  ServiceRef current() const {
    std::lock_guard lock(mutex_);
    return ServiceRef(static_cast<SecretService*>(g_object_ref(service_.get())));
  }

  // Runs `call`; when it fails because the service, the session or the
  // collection is gone, opens the service again and runs it once more. The
  // second failure is the answer.
  template <class Call>
  auto call_reopening(Call& call) -> decltype(call(nullptr)) {
    ServiceRef used = current();
    auto result = call(used.get());
    if (result || !result.error().gone) return result;
    auto fresh = reopen(used.get());
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    return call(fresh->get());
  }

  // A fresh proxy in place of `failed`, unless another call has already put
  // one there since; calls under way keep their own reference to the old one.
  std::expected<ServiceRef, CallError> reopen(SecretService* failed) {
    std::lock_guard lock(mutex_);
    if (service_.get() == failed) {
      auto opened = open_service();
      if (!opened) return std::unexpected(std::move(opened.error()));
      service_ = std::move(*opened);
    }
    return ServiceRef(static_cast<SecretService*>(g_object_ref(service_.get())));
  }

  mutable std::mutex mutex_;
  ServiceRef service_;
};

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, KeyringError> connect_secret_service() {
  auto service = open_service();
  if (!service) return std::unexpected(KeyringError{std::move(service.error().text)});
  return std::make_shared<SecretServiceStore>(std::move(*service));
}

std::expected<std::shared_ptr<CredentialStore>, KeyringError> build_native_store() {
  return connect_secret_service();
}

}  // namespace corvala::platform
