/*
 * Turns a protection level into its report word; a value outside the enum also reads "file", the
 * weakest level.
 */
#include "device_key/key_protection.h"

namespace pallacor::device_key {

std::string_view key_protection_name(KeyProtection protection) {
  switch (protection) {
    case KeyProtection::hardware:
      return "hardware";
    case KeyProtection::os_protected:
      return "os_protected";
    case KeyProtection::file:
      break;
  }
  return "file";
}

}  // namespace pallacor::device_key
