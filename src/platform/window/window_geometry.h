// What window fitting needs of a window: the work area of the monitor it is
// on, its size and its outer position. The desktop shell implements it on
// its real window; tests use the fake beside it.
#pragma once

#include <cstdint>
#include <optional>

#include "util/expected.h"

namespace pallacor::platform::window {

struct WorkArea {
  std::int32_t left = 0, top = 0;  // physical pixels
  std::int32_t width = 0, height = 0;
  double scale = 1.0;  // physical pixels per logical pixel
};

struct WindowPosition {
  std::int32_t x = 0, y = 0;  // physical pixels, outer top-left corner
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// Failed operations return the window system's own error text. Called on
// the event-loop thread only.
class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;
  // The work area of the monitor the window is on; none when there is no
  // monitor or the query failed.
  virtual std::optional<WorkArea> current_monitor() = 0;
  virtual Expected<void> set_logical_size(double width, double height) = 0;
  virtual std::optional<WindowPosition> outer_position() = 0;
  virtual Expected<void> set_position(WindowPosition position) = 0;
};

}  // namespace pallacor::platform::window
