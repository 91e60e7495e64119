#include "device_key/key_protection.h"

namespace pallacor::device_key {

std::string_view key_protection_name(KeyProtection protection) {
  return protection == KeyProtection::hardware ? "hardware" : "os_protected";
}

}  // namespace pallacor::device_key
