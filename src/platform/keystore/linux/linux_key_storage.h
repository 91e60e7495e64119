// The key storage of a Linux computer: the TPM (through its resource
// manager device) as the platform provider, the user's keyring or else key
// files in the user's data folder as the software provider, and the TPM's
// description from sysfs.
#pragma once

#include <filesystem>
#include <string>

#include "platform/keystore/key_storage.h"
#include "platform/keystore/linux/secret_vault.h"

namespace pallacor::platform::keystore::linux_store {

inline constexpr std::string_view kDeviceTcti = "device:/dev/tpmrm0";

// The user's folder for device keys: the application's local data folder
// ($XDG_DATA_HOME or ~/.local/share, then the application identifier), then
// "device-key". `identifier`: the application identifier. Empty when the
// user has no home folder.
std::filesystem::path default_key_folder(std::string_view identifier);

class LinuxKeyStorage final : public KeyStorage {
 public:
  // `tpm_tcti` names the TPM; tests point it at a software TPM. `vault`:
  // the keyring software keys go to first (null: key files only).
  explicit LinuxKeyStorage(std::filesystem::path key_folder, std::string tpm_tcti = std::string(kDeviceTcti),
                           std::shared_ptr<SecretVault> vault = nullptr)
      : key_folder_(std::move(key_folder)), tpm_tcti_(std::move(tpm_tcti)), vault_(std::move(vault)) {}

  Expected<std::unique_ptr<KeyStorageProvider>, SystemError> open_provider(ProviderKind kind) override;

 private:
  std::filesystem::path key_folder_;
  std::string tpm_tcti_;
  std::shared_ptr<SecretVault> vault_;
};

// Reads /sys/class/tpm (or the folder given): the first "tpmN" entry and its
// "tpm_version_major". Linux names no interface type or platform type.
class SysfsTpmQuery final : public TpmDeviceQuery {
 public:
  explicit SysfsTpmQuery(std::filesystem::path class_folder = "/sys/class/tpm")
      : class_folder_(std::move(class_folder)) {}
  TpmDeviceReport query() override;
  std::string platform_type() override { return {}; }

 private:
  std::filesystem::path class_folder_;
};

}  // namespace pallacor::platform::keystore::linux_store
