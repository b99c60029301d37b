#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>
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

KeyringError take_error(GError* error) {
  KeyringError result{error && error->message ? error->message : "unknown Secret Service failure"};
  if (error) g_error_free(error);
  return result;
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

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  std::expected<void, KeyringError> set_password(std::string_view service, std::string_view account,
                                                 std::string_view password) override {
    const std::string service_text(service), account_text(account);
    const ItemAttributes attributes(service_text, account_text);
    const std::string label = fmt::format("{} ({})", account_text, service_text);
    SecretValue* value =
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(service_, &kItemSchema, attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) return std::unexpected(take_error(error));
    return {};
  }

  std::expected<std::string, KeyringError> get_password(std::string_view service,
                                                        std::string_view account) override {
    const std::string service_text(service), account_text(account);
    const ItemAttributes attributes(service_text, account_text);
    GError* error = nullptr;
    SecretValue* value =
        secret_service_lookup_sync(service_, &kItemSchema, attributes.get(), nullptr, &error);
    if (error) return std::unexpected(take_error(error));
    if (!value) return std::unexpected(KeyringError{std::string(kNoMatchingCredential)});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string password(bytes, length);
    secret_value_unref(value);
    return password;
  }

  std::expected<void, KeyringError> delete_password(std::string_view service,
                                                    std::string_view account) override {
    const std::string service_text(service), account_text(account);
    const ItemAttributes attributes(service_text, account_text);
    GError* error = nullptr;
    const gboolean cleared =
        secret_service_clear_sync(service_, &kItemSchema, attributes.get(), nullptr, &error);
    if (error) return std::unexpected(take_error(error));
    if (!cleared) return std::unexpected(KeyringError{std::string(kNoMatchingCredential)});
    return {};
  }

 private:
  SecretService* service_;
};

}  // namespace

std::expected<std::shared_ptr<CredentialStore>, KeyringError> connect_secret_service() {
  GError* error = nullptr;
  // Opening the session up front makes an unreachable service fail here, once,
  // rather than at every later operation.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(take_error(error));
  if (error) g_error_free(error);
  return std::make_shared<SecretServiceStore>(service);
}

std::expected<std::shared_ptr<CredentialStore>, KeyringError> build_native_store() {
  return connect_secret_service();
}

}  // namespace corvala::platform
