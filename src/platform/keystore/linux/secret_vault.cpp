#include "platform/keystore/linux/secret_vault.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace pallacor::platform::keystore::linux_store {

namespace {

// The code of a Secret Service that did not answer or refused.
constexpr std::uint32_t kVaultFailed = 0x80090030;  // "the device is not ready"

SystemError vault_error(GError* error, std::string_view what) {
  SystemError e{std::string(what) + ": " + (error ? error->message : "unknown error"), kVaultFailed};
  if (error) g_error_free(error);
  return e;
}

// The cancellable of the call in progress, which cancel() may reach from
// another thread.
class CallCancel {
 public:
  struct Scope {
    explicit Scope(CallCancel& owner) : owner_(owner), cancellable_(g_cancellable_new()) {
      std::lock_guard lock(owner_.mu_);
      owner_.current_ = cancellable_;
      if (owner_.cancelled_) g_cancellable_cancel(cancellable_);
    }
    ~Scope() {
      std::lock_guard lock(owner_.mu_);
      owner_.current_ = nullptr;
      g_object_unref(cancellable_);
    }
    GCancellable* get() const { return cancellable_; }

   private:
    CallCancel& owner_;
    GCancellable* cancellable_;
  };

  // The call in progress, and every later one, ends as cancelled.
  void cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    if (current_) g_cancellable_cancel(current_);
  }

 private:
  std::mutex mu_;
  GCancellable* current_ = nullptr;
  bool cancelled_ = false;
};

class SessionSecretVault final : public SecretVault {
 public:
  explicit SessionSecretVault(std::string identifier)
      : identifier_(std::move(identifier)),
        schema_(secret_schema_new((identifier_ + ".DeviceKey").c_str(), SECRET_SCHEMA_NONE, "key-name",
                                  SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}
  ~SessionSecretVault() override { secret_schema_unref(schema_); }

  void cancel() override { cancel_.cancel(); }

  Expected<std::optional<std::string>, SystemError> load(std::string_view key_name) override {
    const std::string name(key_name);
    CallCancel::Scope call(cancel_);
    GError* error = nullptr;
    // Non-pageable memory: the key text is not swapped out, and is wiped
    // when freed.
    gchar* pem =
        secret_password_lookup_nonpageable_sync(schema_, call.get(), &error, "key-name", name.c_str(), nullptr);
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
    CallCancel::Scope call(cancel_);
    if (auto present = default_keyring_present(call.get()); !present) return unexpected(present.error());
    GError* error = nullptr;
    if (!secret_password_store_sync(schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), call.get(),
                                    &error, "key-name", name.c_str(), nullptr))
      return unexpected(vault_error(error, "keyring store failed"));
    return {};
  }

  Expected<void, SystemError> remove(std::string_view key_name) override {
    const std::string name(key_name);
    CallCancel::Scope call(cancel_);
    GError* error = nullptr;
    secret_password_clear_sync(schema_, call.get(), &error, "key-name", name.c_str(), nullptr);
    if (error) return unexpected(vault_error(error, "keyring removal failed"));
    return {};
  }

 private:
  // Storing into the default keyring when there is none would create one,
  // and the keyring would ask the user for a new keyring's password: the
  // device key is not worth that, it goes to the key file instead.
  static Expected<void, SystemError> default_keyring_present(GCancellable* cancellable) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (!service) return unexpected(vault_error(error, "keyring not reachable"));
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, cancellable, &error);
    g_object_unref(service);
    if (error) return unexpected(vault_error(error, "keyring not reachable"));
    if (!collection) return unexpected(SystemError{"no default keyring (none is created for the key)", kVaultFailed});
    g_object_unref(collection);
    return {};
  }

  std::string identifier_;
  SecretSchema* schema_;
  CallCancel cancel_;
};

// Runs each call of the inner vault on a thread of its own and waits for it
// or for the limit on the clock, whichever comes first.
class BoundedSecretVault final : public SecretVault {
 public:
  BoundedSecretVault(std::shared_ptr<SecretVault> inner, const util::Clock& clock, std::chrono::milliseconds limit)
      : inner_(std::move(inner)), clock_(clock), limit_(limit) {}

  Expected<std::optional<std::string>, SystemError> load(std::string_view key_name) override {
    return bounded<std::optional<std::string>>(
        [name = std::string(key_name)](SecretVault& vault) { return vault.load(name); });
  }
  Expected<void, SystemError> store(std::string_view key_name, std::string_view pem) override {
    return bounded<void>([name = std::string(key_name), text = std::string(pem)](SecretVault& vault) {
      return vault.store(name, text);
    });
  }
  Expected<void, SystemError> remove(std::string_view key_name) override {
    return bounded<void>([name = std::string(key_name)](SecretVault& vault) { return vault.remove(name); });
  }
  void cancel() override { inner_->cancel(); }

 private:
  // How often the clock is read while a call runs.
  static constexpr std::chrono::milliseconds kClockReadPeriod{20};

  template <typename T>
  struct Pending {
    std::mutex mu;
    std::condition_variable done;
    std::optional<Expected<T, SystemError>> result;
  };

  SystemError gave_up() const {
    return SystemError{"the keyring did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) + " s",
                       kVaultFailed};
  }

  template <typename T>
  Expected<T, SystemError> bounded(std::function<Expected<T, SystemError>(SecretVault&)> call) {
    if (given_up_) return unexpected(gave_up());
    // Measured from before the call starts: whatever the call does (a
    // prompt shown) comes after the start of its time.
    const auto deadline = clock_.steady_now() + limit_;
    auto pending = std::make_shared<Pending<T>>();
    // The thread keeps what it uses: after a time-out it may still be
    // finishing the cancelled call when this object is gone.
    std::thread([pending, inner = inner_, call = std::move(call)] {
      auto result = call(*inner);
      std::lock_guard lock(pending->mu);
      pending->result.emplace(std::move(result));
      pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mu);
    while (!pending->result) {
      if (clock_.steady_now() >= deadline) {
        given_up_ = true;
        inner_->cancel();
        return unexpected(gave_up());
      }
      pending->done.wait_for(lock, kClockReadPeriod);
    }
    return std::move(*pending->result);
  }

  std::shared_ptr<SecretVault> inner_;
  const util::Clock& clock_;
  const std::chrono::milliseconds limit_;
  std::atomic<bool> given_up_{false};
};

}  // namespace

std::shared_ptr<SecretVault> bounded_secret_vault(std::shared_ptr<SecretVault> inner, const util::Clock& clock,
                                                  std::chrono::milliseconds limit) {
  if (!inner) return nullptr;
  return std::make_shared<BoundedSecretVault>(std::move(inner), clock, limit);
}

std::shared_ptr<SecretVault> session_secret_vault(std::string_view identifier, const util::Clock& clock,
                                                  std::chrono::milliseconds limit) {
  // Without a session bus, libsecret would try to start one (dbus-launch
  // under X11): the client never starts daemons for its key.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return nullptr;
  return bounded_secret_vault(std::make_shared<SessionSecretVault>(std::string(identifier)), clock, limit);
}

}  // namespace pallacor::platform::keystore::linux_store
