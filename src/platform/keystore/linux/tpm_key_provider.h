// The platform key provider on Linux: keys created inside a TPM 2.0 through
// the TSS enhanced system API. The private key never leaves the TPM; what is
// kept in "<name>.tpmkey" is the key as the TPM wrapped it under its storage
// root key, which only that same TPM can load again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/keystore/key_storage.h"

namespace pallacor::platform::keystore::linux_store {

class TpmSession;

class TpmKeyProvider final : public KeyStorageProvider {
 public:
  // Connects to the TPM named by a TCTI configuration text ("device:/dev/tpmrm0",
  // "swtpm:path=/run/x/tpm.sock", "swtpm:host=127.0.0.1,port=2321").
  static Expected<std::unique_ptr<TpmKeyProvider>, SystemError> connect(const std::string& tcti,
                                                                        std::filesystem::path folder);

  Expected<std::unique_ptr<StoredKey>, SystemError> create_key(std::string_view name) override;
  Expected<std::unique_ptr<StoredKey>, SystemError> open_key(std::string_view name) override;
  Expected<std::uint32_t, SystemError> impl_type() override { return kImplHardwareFlag; }

  static std::string file_name(std::string_view key_name);

 private:
  TpmKeyProvider(std::shared_ptr<TpmSession> session, std::filesystem::path folder)
      : session_(std::move(session)), folder_(std::move(folder)) {}

  std::shared_ptr<TpmSession> session_;
  std::filesystem::path folder_;
};

}  // namespace pallacor::platform::keystore::linux_store
