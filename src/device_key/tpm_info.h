// The description of the computer's TPM that the device key logs and the
// diagnostics report.
#pragma once

#include <optional>
#include <string>

#include "platform/keystore/key_storage.h"
#include "util/json.h"

namespace pallacor::device_key {

struct TpmInfo {
  std::string version;                   // "1.2", "2.0", "unknown" or "none"
  std::optional<std::string> interface;  // "tis", "trustzone", "hardware", "emulator", "spb" or "unknown"
  std::optional<std::string> platform;
  std::optional<std::string> error;  // "TBS 0x" and eight lower-case hex digits
};

// Never fails: what the system cannot say is left out or "unknown".
TpmInfo tpm_info(platform::keystore::TpmDeviceQuery& query);

// {"version", then "interface", "platform", "error" when present}.
util::JsonValue tpm_info_json(const TpmInfo& info);

}  // namespace pallacor::device_key
