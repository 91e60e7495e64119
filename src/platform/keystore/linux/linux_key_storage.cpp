/*
 * Picks the backing for each provider kind, describes the TPM from sysfs and owns the two objects
 * the whole process shares. system_key_storage works out the key folder and keyring once, and
 * open_provider uses them for each provider it makes. A missing home travels as an empty folder
 * path, which open_provider turns into an error.
 */
#include "platform/keystore/linux/linux_key_storage.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/folders/folders.h"
#include "platform/keystore/linux/file_key_provider.h"
#include "platform/keystore/linux/tpm_key_provider.h"

namespace pallacor::platform::keystore::linux_store {

std::filesystem::path default_key_folder(std::string_view identifier) {
  // No home: no folder. The providers then refuse to work rather than keep a
  // key where another local user could have prepared the folder.
  auto base = folders::app_local_data_dir(identifier);
  if (!base) return {};
  return *base / "device-key";
}

Expected<std::unique_ptr<KeyStorageProvider>, SystemError> LinuxKeyStorage::open_provider(ProviderKind kind) {
  if (key_folder_.empty()) return unexpected(SystemError{"no key folder: the user has no home folder", ENOENT});
  switch (kind) {
    case ProviderKind::platform: {
      // When connecting to the TPM fails, the error is returned; there is no fallback to key
      // files, so that choice stays with the caller.
      auto tpm = TpmKeyProvider::connect(tpm_tcti_, key_folder_);
      if (!tpm) return unexpected(tpm.error());
      return std::unique_ptr<KeyStorageProvider>(std::move(*tpm));
    }
    case ProviderKind::software:
      return std::unique_ptr<KeyStorageProvider>(std::make_unique<FileKeyProvider>(key_folder_, vault_));
  }
  return unexpected(errno_error(EINVAL));
}

TpmDeviceReport SysfsTpmQuery::query() {
  TpmDeviceReport report;
  std::error_code ec;
  std::filesystem::path device;
  // With ec given, a folder that does not exist yields an empty range instead of an exception, and
  // the result is not_found.
  for (const auto& entry : std::filesystem::directory_iterator(class_folder_, ec)) {
    const std::string name = entry.path().filename().string();
    // "tpmrmN" are the resource-manager nodes of the same devices.
    if (name.starts_with("tpm") && !name.starts_with("tpmrm") && (device.empty() || name < device.filename())) {
      device = entry.path();
    }
  }
  if (device.empty()) {
    report.status = TpmDeviceReport::Status::not_found;
    return report;
  }
  std::ifstream in(device / "tpm_version_major");
  unsigned version = 0;
  if (!(in >> version)) {
    report.status = TpmDeviceReport::Status::failed;
    // ENOENT when the version file could not be opened, EIO when it opened but gave no number.
    report.error_code = static_cast<std::uint32_t>(in.is_open() ? EIO : ENOENT);
    return report;
  }
  report.status = TpmDeviceReport::Status::present;
  report.version = version;
  return report;
}

}  // namespace pallacor::platform::keystore::linux_store

namespace pallacor::platform::keystore {

KeyStorage& system_key_storage(std::string_view identifier) {
  // Built on the first call; later calls get the same object and their identifier has no effect.
  static linux_store::LinuxKeyStorage storage(linux_store::default_key_folder(identifier),
                                              std::string(linux_store::kDeviceTcti),
                                              linux_store::session_secret_vault(identifier));
  return storage;
}

TpmDeviceQuery& system_tpm_query() {
  static linux_store::SysfsTpmQuery query;
  return query;
}

}  // namespace pallacor::platform::keystore
