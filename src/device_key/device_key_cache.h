// The device key of a process: opened once, on first use, and kept with the
// reason it failed, until the device is removed at the gateway.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "device_key/device_key.h"
#include "device_key/tpm_info.h"
#include "platform/keystore/key_storage.h"

namespace pallacor::device_key {

// The name under which the key lives in the key storage.
inline constexpr std::string_view kDeviceKeyName = "ambouqxekp-azjytrk-nscd";

// Where the cache reports what happened to the key: a connection-log kind
// ("device_key", "tpm") and its detail.
using KeyEventSink = std::function<void(std::string_view kind, std::string detail)>;

// Opens the key where an earlier run left it (the TPM first, then the
// software store) or, failing that or with `force_new`, creates it: in the
// TPM when it can, else in the software store after `note_fallback`.
Expected<std::unique_ptr<DeviceKey>> open_or_create_device_key(platform::keystore::KeyStorage& storage,
                                                               std::string_view key_name, bool force_new,
                                                               const std::function<void(std::string)>& note_fallback);

class DeviceKeyCache {
 public:
  DeviceKeyCache(platform::keystore::KeyStorage& storage, platform::keystore::TpmDeviceQuery& tpm, KeyEventSink events,
                 std::string key_name = std::string(kDeviceKeyName));

  // The shared key, or the error text of the first attempt, kept.
  Expected<std::shared_ptr<DeviceKey>> shared_device_key();

  // After the gateway removed this device: forgets the key and deletes it
  // from its store. When the deletion fails, the next opening creates a
  // replacement instead of reopening the old key.
  void delete_device_key();

  void note_key_fallback(std::string text);
  std::optional<std::string> key_fallback_note() const;

  TpmInfo tpm_info();

  bool force_new() const { return force_new_.load(); }

 private:
  platform::keystore::KeyStorage& storage_;
  platform::keystore::TpmDeviceQuery& tpm_;
  KeyEventSink events_;
  const std::string key_name_;

  // Held through the whole first opening, so the key is never opened twice
  // at once; later callers wait and see its result.
  std::mutex cache_mu_;
  std::variant<std::monostate, std::shared_ptr<DeviceKey>, std::string> cache_;

  std::atomic<bool> force_new_{false};

  mutable std::mutex note_mu_;
  std::optional<std::string> fallback_note_;
};

}  // namespace pallacor::device_key
