// The main window's saved position (".window-state.json", which anything
// running as the user may have written): nothing may crash, a position taken
// is the one the file's numbers give, and a written position reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/window_state.h"
#include "util/json_reader.h"

using namespace pallacor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto position = lib::read_window_state(text);
  if (!position) return 0;
  const auto tree = util::read_json_tree(text);
  if (!tree) __builtin_trap();
  const util::JsonNode* main = tree->find("main");
  if (!main) __builtin_trap();
  const util::JsonNode* x = main->find("x");
  const util::JsonNode* y = main->find("y");
  if (!x || !y || (x->kind() != util::JsonKind::kInteger && x->kind() != util::JsonKind::kUnsigned)) __builtin_trap();
  if (x->number() != position->x || y->number() != position->y) __builtin_trap();
  if (lib::read_window_state(lib::window_state_text(*position)) != position) __builtin_trap();
  return 0;
}
