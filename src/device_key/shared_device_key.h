// The process's one device key, in the user's key storage of this computer,
// and the device-information lookup that the interface shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device_key/device_key.h"
#include "device_key/device_key_cache.h"
#include "device_key/tpm_info.h"

namespace pallacor::device_key {

// The process-wide cache over the computer's key storage (TPM, else the
// user's key folder), reporting to the process's connection log.
DeviceKeyCache& process_device_key_cache();

// Shorthands for the process-wide cache.
Expected<std::shared_ptr<DeviceKey>> shared_device_key();
void delete_device_key();
std::optional<std::string> key_fallback_note();
TpmInfo tpm_info();

// What `device_info` shows: the device name, and the key's protection or why
// the key is unavailable ("devices.key_unavailable: ...").
struct DeviceInfo {
  std::string name;
  std::optional<std::string> key_protection;
  std::optional<std::string> error;
};

// Blocks while the key is first opened: run it on the blocking pool.
DeviceInfo lookup_device_info(DeviceKeyCache& cache, const std::function<std::string()>& hostname);
// The same for this computer and the process's key.
DeviceInfo lookup_device_info();

}  // namespace pallacor::device_key
