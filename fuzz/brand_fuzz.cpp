// The brand reader on arbitrary bytes: it must answer with a record or a
// fault description, never crash, and a record it accepts must serialise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brand/brand_reader.h"
#include "brand/serialize_brand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto brand = pallacor::brand::read_brand(text);
  if (brand) {
    const std::string json = pallacor::brand::serialize_brand(*brand);
    if (json.empty() || json.front() != '{') __builtin_trap();
  } else if (brand.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
