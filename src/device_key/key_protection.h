#pragma once

#include <string_view>

namespace pallacor::device_key {

// Where the device key is kept.
enum class KeyProtection {
  hardware,      // inside the TPM
  os_protected,  // in the operating system's software key store (on Linux the user's keyring)
  file,          // a key file that only its file mode protects
};

// "hardware", "os_protected" or "file", the name every report carries.
std::string_view key_protection_name(KeyProtection protection);

}  // namespace pallacor::device_key
