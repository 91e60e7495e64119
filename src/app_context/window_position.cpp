#include "app_context/window_position.h"

#include <cstdint>
#include <limits>

#include "util/json_reader.h"
#include "util/private_file.h"

namespace pallacor::app_context {

std::optional<WindowPosition> read_window_position(const std::filesystem::path& file) {
  const auto text = util::read_small_regular_file(file, kMaxWindowStateBytes);
  if (!text) return std::nullopt;
  const auto state = util::read_json_value(*text);
  if (!state || !state->is_object() || !state->contains("main")) return std::nullopt;
  const util::JsonValue& window = (*state)["main"];
  if (!window.is_object()) return std::nullopt;
  const auto coordinate = [&](const char* name) -> std::optional<int> {
    if (!window.contains(name) || !window[name].is_number_integer()) return std::nullopt;
    // get<int> of a larger number would be cut silently.
    const util::JsonValue& v = window[name];
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(v.get<std::uint64_t>());
    }
    const auto value = v.get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
  };
  const auto x = coordinate("x");
  const auto y = coordinate("y");
  if (!x || !y) return std::nullopt;
  return WindowPosition{*x, *y};
}

}  // namespace pallacor::app_context
