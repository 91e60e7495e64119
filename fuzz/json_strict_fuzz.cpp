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

namespace {

bool before_or_at(JsonPos a, JsonPos b) { return a.line < b.line || (a.line == b.line && a.column <= b.column); }

// Every value starts no later than it ends, and after the value before it.
void check_positions(const JsonNode& node, JsonPos& last) {
  if (!before_or_at(node.begin(), node.end()) || !before_or_at(last, node.begin())) std::abort();
  last = node.begin();
  for (const auto& e : node.elements()) check_positions(e, last);
  for (const auto& m : node.members()) {
    if (!before_or_at(last, m.name_end)) std::abort();
    last = m.name_end;
    check_positions(m.value, last);
  }
  if (!before_or_at(last, node.end())) std::abort();
  last = node.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto lenient = read_json_tree(text, {.reject_duplicate_keys = false});
  auto strict = read_json_value(text);
  if (strict && !lenient) std::abort();
  if (!lenient) {
    if (lenient.error().pos.line == 0) std::abort();
    return 0;
  }

  JsonPos start{1, 0};
  check_positions(*lenient, start);
  const JsonValue value = lenient->to_value();
  const JsonValue plain = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (plain.is_discarded() || plain != value) std::abort();
  if (strict && *strict != value) std::abort();

  auto again = read_json_value(to_text(value));
  if (!again || *again != value) std::abort();
  return 0;
}
