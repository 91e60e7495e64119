// Where the software key provider keeps a key's PEM when the user's
// keyring can take it: the Secret Service (GNOME Keyring, KWallet) over the
// D-Bus session bus, through libsecret. The keyring is encrypted with the
// user's login secret and locked with the session, which is what
// "os_protected" means on Linux; the plain key file is the fallback.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keystore/key_storage.h"

namespace pallacor::platform::keystore::linux_store {

class SecretVault {
 public:
  virtual ~SecretVault() = default;
  // Nothing when the vault holds no key of that name.
  virtual Expected<std::optional<std::string>, SystemError> load(std::string_view key_name) = 0;
  virtual Expected<void, SystemError> store(std::string_view key_name, std::string_view pem) = 0;
  virtual Expected<void, SystemError> remove(std::string_view key_name) = 0;
};

// The Secret Service of the session bus named by DBUS_SESSION_BUS_ADDRESS,
// the keys filed under the application `identifier`. Nothing when there is
// no session bus (no bus is started for it). Whether a keyring answers is
// known only at the first call: each call fails when none does.
std::shared_ptr<SecretVault> session_secret_vault(std::string_view identifier);

}  // namespace pallacor::platform::keystore::linux_store
