/*
 * Ties one key cache to the system's key storage, TPM query and connection log, and forwards the
 * free functions to it. The device lookup uses that cache too, so merely asking for device
 * information can create the key.
 */
#include "device_key/shared_device_key.h"

#include "lib/coded_error.h"
#include "lib/connection_log.h"
#include "platform/host/host_name.h"
#include "lib/app_identity.h"
#include "platform/keystore/key_storage.h"

namespace pallacor::device_key {

DeviceKeyCache& process_device_key_cache() {
  // Built on the first call; the language makes concurrent first callers wait for that one
  // construction.
  static DeviceKeyCache cache(
      platform::keystore::system_key_storage(lib::kAppIdentifier), platform::keystore::system_tpm_query(),
      [](std::string_view kind, std::string detail) { lib::connection_log().log_event(kind, std::move(detail)); });
  return cache;
}

Expected<std::shared_ptr<DeviceKey>> shared_device_key() { return process_device_key_cache().shared_device_key(); }

void delete_device_key() { process_device_key_cache().delete_device_key(); }

std::optional<std::string> key_fallback_note() { return process_device_key_cache().key_fallback_note(); }

TpmInfo tpm_info() { return process_device_key_cache().tpm_info(); }

DeviceInfo lookup_device_info(DeviceKeyCache& cache, const std::function<std::string()>& hostname) {
  DeviceInfo info;
  info.name = hostname();
  auto key = cache.shared_device_key();
  if (key) {
    info.key_protection = std::string(key_protection_name((*key)->protection()));
  } else {
    // Exactly one of protection and error is set, while the name is filled in either way.
    info.error = lib::coded_error("devices.key_unavailable", key.error());
  }
  return info;
}

DeviceInfo lookup_device_info() { return lookup_device_info(process_device_key_cache(), platform::host::host_name); }

}  // namespace pallacor::device_key
