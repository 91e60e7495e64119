/*
 * Turns a window position into JSON text and back. Reading is all or nothing: the text must parse,
 * hold an object under "main" and give both coordinates as integers in range, otherwise the caller
 * gets no position instead of half of one.
 */
#include "lib/window_state.h"

#include <cstdint>
#include <limits>

#include "util/json.h"
#include "util/json_reader.h"

namespace pallacor::lib {

namespace {

// A coordinate of the saved position: an integer that a window position can
// hold. Anything wider would wrap around into some other place on screen.
std::optional<std::int32_t> coordinate(const util::JsonValue& main, const char* name) {
  const auto it = main.find(name);
  if (it == main.end() || !it->is_number_integer()) return std::nullopt;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Large unsigned values are compared as unsigned: 18446744073709551615 read as int64 would
  // become -1 and pass the range check below.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < kMin || v > kMax) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::optional<platform::window::WindowPosition> read_window_state(std::string_view text) {
  const auto read = util::read_json_value(text);
  if (!read || !read->is_object()) return std::nullopt;
  const auto main = read->find("main");
  if (main == read->end() || !main->is_object()) return std::nullopt;
  const auto x = coordinate(*main, "x");
  const auto y = coordinate(*main, "y");
  if (!x || !y) return std::nullopt;
  return platform::window::WindowPosition{*x, *y};
}

std::string window_state_text(platform::window::WindowPosition position) {
  // A list whose entries are all name and value pairs becomes an object, so the position 10, 20
  // gives {"main":{"x":10,"y":20}}.
  return util::JsonValue{{"main", {{"x", position.x}, {"y", position.y}}}}.dump();
}

}  // namespace pallacor::lib
