#include "platform/keystore/linux/secret_vault.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace pallacor::platform::keystore::linux_store {

namespace {

// The code of a Secret Service that did not answer or refused.
constexpr std::uint32_t kVaultFailed = 0x80090030;  // "the device is not ready"

SystemError vault_error(GError* error, std::string_view what) {
  SystemError e{std::string(what) + ": " + (error ? error->message : "unknown error"), kVaultFailed};
  if (error) g_error_free(error);
  return e;
}

class SessionSecretVault final : public SecretVault {
 public:
  explicit SessionSecretVault(std::string identifier)
      : identifier_(std::move(identifier)),
        schema_(secret_schema_new((identifier_ + ".DeviceKey").c_str(), SECRET_SCHEMA_NONE, "key-name",
                                  SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}
  ~SessionSecretVault() override { secret_schema_unref(schema_); }

  Expected<std::optional<std::string>, SystemError> load(std::string_view key_name) override {
    const std::string name(key_name);
    GError* error = nullptr;
    // Non-pageable memory: the key text is not swapped out, and is wiped
    // when freed.
    gchar* pem = secret_password_lookup_nonpageable_sync(schema_, nullptr, &error, "key-name", name.c_str(), nullptr);
    if (error) return unexpected(vault_error(error, "keyring lookup failed"));
    if (!pem) return std::optional<std::string>();
    std::string text(pem);
    secret_password_free(pem);
    return std::optional<std::string>(std::move(text));
  }

  Expected<void, SystemError> store(std::string_view key_name, std::string_view pem) override {
    const std::string name(key_name);
    const std::string secret(pem);
    const std::string label = identifier_ + " device key";
    GError* error = nullptr;
    if (!secret_password_store_sync(schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                    "key-name", name.c_str(), nullptr))
      return unexpected(vault_error(error, "keyring store failed"));
    return {};
  }

  Expected<void, SystemError> remove(std::string_view key_name) override {
    const std::string name(key_name);
    GError* error = nullptr;
    secret_password_clear_sync(schema_, nullptr, &error, "key-name", name.c_str(), nullptr);
    if (error) return unexpected(vault_error(error, "keyring removal failed"));
    return {};
  }

 private:
  std::string identifier_;
  SecretSchema* schema_;
};

}  // namespace

std::shared_ptr<SecretVault> session_secret_vault(std::string_view identifier) {
  // Without a session bus, libsecret would try to start one (dbus-launch
  // under X11): the client never starts daemons for its key.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return nullptr;
  return std::make_shared<SessionSecretVault>(std::string(identifier));
}

}  // namespace pallacor::platform::keystore::linux_store
