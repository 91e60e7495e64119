// The text of the main window's saved position, ".window-state.json":
// {"main": {"x": <integer>, "y": <integer>}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/window/window_geometry.h"

namespace pallacor::lib {

// The saved position; none when the text holds none (the window is then
// centred).
std::optional<platform::window::WindowPosition> read_window_state(std::string_view text);

// The text that `read_window_state` reads back as `position`.
std::string window_state_text(platform::window::WindowPosition position);

}  // namespace pallacor::lib
