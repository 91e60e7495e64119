// What the gateway is told about this device: the machine identifier, the
// computer's name, the platform and where the device key is kept. Built
// anew for every request that carries it; nothing caches it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device_key/device_key.h"
#include "platform/machine_id/machine_guid_source.h"
#include "util/json.h"

namespace pallacor::machine_id {

struct DeviceIdentity {
  std::optional<std::string> machine_id;  // "machine_id"; none when it could not be derived
  std::string name;                       // "name"
  std::string platform;                   // "platform"
  std::string key_protection;             // "key_protection": "hardware" or "os_protected"
};

// Where the identity's parts come from; the process's sources are the shared
// device key, this computer's identifier and host name.
struct IdentitySources {
  std::function<Expected<std::shared_ptr<device_key::DeviceKey>>()> device_key;
  std::function<platform::machine_id::MachineGuidSource&()> machine_guid;
  std::function<std::string()> host_name;
  std::string_view platform;
};
const IdentitySources& process_identity_sources();

// The identity, or the device key's error text (then nothing else is read).
// Blocks while the key is first opened: run it on the blocking pool.
Expected<DeviceIdentity> collect_device_identity(const IdentitySources& sources, std::string_view machine_id_key);
Expected<DeviceIdentity> collect_device_identity(std::string_view machine_id_key);

// The "X-Device" header value: compact JSON in the record's member order
// ("machine_id" left out when none), then every character outside 0x20 to
// 0x7E written as "\u" and four lower-case hex digits per UTF-16 unit, so
// the value is plain printable ASCII.
std::string device_identity_header(const DeviceIdentity& identity);

// The "device" object of a certificate request: a generic JSON value, so
// its members are in name order; standard JSON escaping only.
util::JsonValue device_identity_object(const DeviceIdentity& identity);

}  // namespace pallacor::machine_id
