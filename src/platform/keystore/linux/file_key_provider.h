// The software key provider on Linux: each key is an unencrypted PKCS#8 PEM.
// Where the user's keyring (the Secret Service) takes it, the PEM is kept
// there; otherwise, and for a key made before the keyring was there, it is
// the file "<name>.pem" in the user's own key folder, which only its mode
// (0600 in a 0700 folder) protects: a passphrase compiled into the program
// would protect nothing, since anyone can read it out of the binary.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/keystore/key_storage.h"
#include "platform/keystore/openssl_p256.h"
#include "platform/keystore/linux/secret_vault.h"

namespace pallacor::platform::keystore::linux_store {

// The P-256 key in a PEM text (keyring entry or key file). No passphrase
// callback: an encrypted key fails instead of prompting.
Expected<PkeyPtr, SystemError> key_from_pem(const std::string& text);

class FileKeyProvider final : public KeyStorageProvider {
 public:
  // `vault`: the keyring, or null for key files only.
  explicit FileKeyProvider(std::filesystem::path folder, std::shared_ptr<SecretVault> vault = nullptr)
      : folder_(std::move(folder)), vault_(std::move(vault)) {}

  Expected<std::unique_ptr<StoredKey>, SystemError> create_key(std::string_view name) override;
  Expected<std::unique_ptr<StoredKey>, SystemError> open_key(std::string_view name) override;
  // kImplSoftwareFlag, with kImplPlainFileFlag while the last key opened or
  // finalised lives in its file (or before any, without a keyring).
  Expected<std::uint32_t, SystemError> impl_type() override;
  // The keyring's error when a key went to (or was found in) its file
  // because the keyring failed.
  std::optional<std::string> weaker_place_reason() override;

  static std::string file_name(std::string_view key_name);

  // Where the last key opened or finalised lives, and why not in the
  // keyring when that failed: shared with its StoredKey.
  struct Placement {
    bool in_vault = false;
    std::optional<std::string> vault_failure;
  };

 private:
  std::filesystem::path folder_;
  std::shared_ptr<SecretVault> vault_;
  std::shared_ptr<Placement> placement_ = std::make_shared<Placement>();
};

}  // namespace pallacor::platform::keystore::linux_store
