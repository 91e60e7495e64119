// Window fitting: the interface asks for the size its screen needs; the
// window gets it within fixed bounds and the monitor's work area, and is
// moved back inside the work area when the new size would make it stick out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/expected.h"

namespace pallacor::commands {

inline constexpr double kMinWindowWidth = 320, kMaxWindowWidth = 1024;    // logical pixels
inline constexpr double kMinWindowHeight = 320, kMaxWindowHeight = 1600;  // logical pixels

struct WorkArea {
  std::int32_t left = 0, top = 0;  // physical pixels
  std::int32_t width = 0, height = 0;
  double scale = 1.0;  // physical pixels per logical pixel
};

struct WindowPosition {
  std::int32_t x = 0, y = 0;  // physical pixels, outer top-left corner
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// What fitting needs of the window; the desktop shell and tests provide it.
class FitTarget {
 public:
  virtual ~FitTarget() = default;
  // The work area of the monitor the window is on; none when there is no
  // monitor or the query failed.
  virtual std::optional<WorkArea> current_monitor() = 0;
  virtual Expected<void> set_logical_size(double width, double height) = 0;
  virtual std::optional<WindowPosition> outer_position() = 0;
  virtual Expected<void> set_position(WindowPosition position) = 0;
};

// Only a failed resize fails (with the shell's own text); a failed move is
// logged and the fit still succeeds.
Expected<void> fit_window(FitTarget& window, std::uint32_t width, std::uint32_t height);

}  // namespace pallacor::commands
