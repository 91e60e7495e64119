// The software key provider on Linux: each key is an unencrypted PKCS#8 PEM
// file "<name>.pem" in the user's own key folder. The file's mode (0600 in a
// 0700 folder) is what protects it; a passphrase compiled into the program
// would protect nothing, since anyone can read it out of the binary.
#pragma once

#include <filesystem>

#include "platform/keystore/key_storage.h"

namespace pallacor::platform::keystore::linux_store {

class FileKeyProvider final : public KeyStorageProvider {
 public:
  explicit FileKeyProvider(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Expected<std::unique_ptr<StoredKey>, SystemError> create_key(std::string_view name) override;
  Expected<std::unique_ptr<StoredKey>, SystemError> open_key(std::string_view name) override;
  Expected<std::uint32_t, SystemError> impl_type() override { return kImplSoftwareFlag; }

  static std::string file_name(std::string_view key_name);

 private:
  std::filesystem::path folder_;
};

}  // namespace pallacor::platform::keystore::linux_store
