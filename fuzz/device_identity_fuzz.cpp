// The device header and the brand-key reader against arbitrary bytes (a
// computer name can be anything the system allows): the header must always
// be printable ASCII that reads back as JSON, and a valid UTF-8 name must
// come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "machine_id/device_identity.h"
#include "machine_id/machine_id.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (pallacor::machine_id::machine_id_key_bytes(text).size() > size / 2) std::abort();

  const pallacor::machine_id::DeviceIdentity identity{std::nullopt, std::string(text), "linux", "hardware"};
  const std::string header = pallacor::machine_id::device_identity_header(identity);
  for (char c : header) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  const auto parsed = nlohmann::json::parse(header, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.contains("name")) std::abort();
  if (pallacor::util::is_valid_utf8(text) && parsed["name"] != text) std::abort();
  return 0;
}
