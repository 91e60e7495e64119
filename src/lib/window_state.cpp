#include "lib/window_state.h"

#include "util/json.h"
#include "util/json_reader.h"

namespace pallacor::lib {

std::optional<platform::window::WindowPosition> read_window_state(std::string_view text) {
  const auto read = util::read_json_value(text);
  if (!read || !read->is_object() || !read->contains("main")) return std::nullopt;
  const util::JsonValue& m = (*read)["main"];
  if (!m.is_object() || !m.value("x", util::JsonValue()).is_number_integer() ||
      !m.value("y", util::JsonValue()).is_number_integer())
    return std::nullopt;
  return platform::window::WindowPosition{m["x"].get<int>(), m["y"].get<int>()};
}

std::string window_state_text(platform::window::WindowPosition position) {
  return util::JsonValue{{"main", {{"x", position.x}, {"y", position.y}}}}.dump();
}

}  // namespace pallacor::lib
