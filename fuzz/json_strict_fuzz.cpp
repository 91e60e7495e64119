// The strict JSON reader against arbitrary bytes: it must never crash, and
// whatever it accepts plain nlohmann parsing accepts too, with the same value;
// the value written out reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.h"
#include "util/json_reader.h"

using namespace pallacor::util;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto lenient = read_json_tree(text, {.reject_duplicate_keys = false});
  auto strict = read_json_value(text);
  if (strict && !lenient) std::abort();
  if (!lenient) {
    if (lenient.error().pos.line == 0) std::abort();
    return 0;
  }

  const JsonValue value = lenient->to_value();
  const JsonValue plain = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (plain.is_discarded() || plain != value) std::abort();
  if (strict && *strict != value) std::abort();

  auto again = read_json_value(to_text(value));
  if (!again || *again != value) std::abort();
  return 0;
}
