// The quick JSON reader against the full one on arbitrary bytes: it must
// never crash, and whatever it accepts the full reader (duplicates refused)
// accepts too, with the same members, kinds and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json_quick.h"
#include "util/json_reader.h"

using namespace pallacor::util;

namespace {

// Compares one quick member with the full reader's member at the same index. The kinds must match
// first, because q.kind then picks which accessor is used on f.
void check_member(const JsonQuickMember& q, const JsonMember& f) {
  if (q.name != f.name || q.kind != f.value.kind()) std::abort();
  switch (q.kind) {
    case JsonKind::kString:
      if (q.text != f.value.string()) std::abort();
      break;
    case JsonKind::kInteger:
      if (q.integer != f.value.integer() || q.number() != f.value.number()) std::abort();
      break;
    case JsonKind::kUnsigned:
      if (q.unsigned_integer != f.value.unsigned_integer() || q.number() != f.value.number()) std::abort();
      break;
    default: {
      // For the remaining kinds q.text must be JSON that stands alone: in {"a":[1,2]} it has to
      // parse by itself to the array [1,2].
      auto alone = read_json_value(q.text);
      if (!alone || *alone != f.value.to_value()) std::abort();
      break;
    }
  }
  // An empty result is let through unchecked; a result must equal, element by element, an array
  // holding nothing but strings.
  if (auto strings = quick_string_elements(q)) {
    if (f.value.kind() != JsonKind::kArray || strings->size() != f.value.elements().size()) std::abort();
    for (std::size_t i = 0; i < strings->size(); ++i) {
      const JsonNode& e = f.value.elements()[i];
      if (e.kind() != JsonKind::kString || e.string() != (*strings)[i]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto quick = quick_read_json_object(text);
  // A refusal by the quick reader is no failure, even when the full reader would accept the text.
  if (!quick) return 0;
  const auto full = read_json_tree(text);
  // The counts must agree before the loop below, which indexes both member lists by the quick
  // count.
  if (!full || full->kind() != JsonKind::kObject || full->members().size() != quick->members().size()) std::abort();
  for (std::size_t i = 0; i < quick->members().size(); ++i) check_member(quick->members()[i], full->members()[i]);
  return 0;
}
