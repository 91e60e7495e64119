// Where the software key provider keeps a key's PEM when the user's
// keyring can take it: the Secret Service (GNOME Keyring, KWallet) over the
// D-Bus session bus, through libsecret. The keyring is encrypted with the
// user's login secret and locked with the session, which is what
// "os_protected" means on Linux; the plain key file is the fallback.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keystore/key_storage.h"
#include "util/clock.h"

namespace pallacor::platform::keystore::linux_store {

class SecretVault {
 public:
  virtual ~SecretVault() = default;
  // Nothing when the vault holds no key of that name.
  virtual Expected<std::optional<std::string>, SystemError> load(std::string_view key_name) = 0;
  virtual Expected<void, SystemError> store(std::string_view key_name, std::string_view pem) = 0;
  virtual Expected<void, SystemError> remove(std::string_view key_name) = 0;
  // Ends the call in progress on another thread: it fails soon after, and a
  // prompt it waits on is dismissed. Any thread.
  virtual void cancel() {}
};

// How long one keyring call may take. A locked keyring asks the user through
// a prompt, which a session without a display never shows and a user may
// leave open; past this the keyring is given up for the key file.
inline constexpr std::chrono::seconds kKeyringWaitLimit{20};

// `inner`, each call given at most `limit` on `clock`. A call still running
// then is cancelled and fails ("the keyring did not answer within N s"),
// and so does every later call at once: a keyring that kept a sign-in
// waiting once is not waited on again by this process.
std::shared_ptr<SecretVault> bounded_secret_vault(std::shared_ptr<SecretVault> inner, const util::Clock& clock,
                                                  std::chrono::milliseconds limit = kKeyringWaitLimit);

// The Secret Service of the session bus named by DBUS_SESSION_BUS_ADDRESS,
// the keys filed under the application `identifier`, each call bounded as
// above. Nothing when there is no session bus (no bus is started for it).
// Whether a keyring answers is known only at the first call: each call fails
// when none does. A key is stored only into the keyring that already is the
// default one: the client never creates a keyring (which would ask the user
// for a new password).
std::shared_ptr<SecretVault> session_secret_vault(std::string_view identifier,
                                                  const util::Clock& clock = util::system_clock(),
                                                  std::chrono::milliseconds limit = kKeyringWaitLimit);

}  // namespace pallacor::platform::keystore::linux_store
