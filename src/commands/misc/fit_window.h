// Window fitting: the interface asks for the size its screen needs; the
// window gets it within fixed bounds and the monitor's work area, and is
// moved back inside the work area when the new size would make it stick out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window/window_geometry.h"
#include "util/expected.h"

namespace pallacor::commands {

inline constexpr double kMinWindowWidth = 320, kMaxWindowWidth = 1024;    // logical pixels
inline constexpr double kMinWindowHeight = 320, kMaxWindowHeight = 1600;  // logical pixels

using WorkArea = platform::window::WorkArea;
using WindowPosition = platform::window::WindowPosition;
// What fitting needs of the window; the desktop shell and tests provide it.
using FitTarget = platform::window::WindowGeometry;

// Only a failed resize fails (with the shell's own text); a failed move is
// logged and the fit still succeeds.
Expected<void> fit_window(FitTarget& window, std::uint32_t width, std::uint32_t height);

}  // namespace pallacor::commands
