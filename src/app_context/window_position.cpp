/*
 * Turns the saved window-state text into a position in two steps, a bounded read and then a parse,
 * and gives none as soon as either step does.
 */
#include "app_context/window_position.h"

#include "lib/window_state.h"
#include "util/private_file.h"

namespace pallacor::app_context {

std::optional<WindowPosition> read_window_position(const std::filesystem::path& file) {
  const auto text = util::read_small_regular_file(file, kMaxWindowStateBytes);
  if (!text) return std::nullopt;
  const auto saved = lib::read_window_state(*text);
  if (!saved) return std::nullopt;
  return WindowPosition{saved->x, saved->y};
}

}  // namespace pallacor::app_context
