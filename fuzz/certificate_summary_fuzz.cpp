// The summary of the certificate text a gateway issues: whatever the text,
// the result is either {"error"} alone or the six summary members, and the
// serial is whole bytes of lower-case hex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ccd/certificate_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto summary = pallacor::ccd::certificate_summary(in);
  if (!summary.is_object()) __builtin_trap();
  if (summary.contains("error")) {
    if (summary.size() != 1 || !summary["error"].is_string()) __builtin_trap();
    return 0;
  }
  if (summary.size() != 6) __builtin_trap();
  const auto& serial = summary["serial"].get_ref<const std::string&>();
  if (serial.size() % 2 != 0) __builtin_trap();
  for (const char c : serial)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
  return 0;
}
