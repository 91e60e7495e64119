/*
 * Limits the requested size to the fixed bounds, then to the monitor's work area, resizes the
 * window and shifts it back inside if needed. Sizes are logical pixels while positions and the
 * work area are physical, so the monitor's scale converts between them. Without a monitor only the
 * bounds and the resize apply.
 */
#include "commands/misc/fit_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/log.h"

namespace pallacor::commands {

namespace {

// Converting NaN or an out-of-range double to an integer is undefined, and clamp lets NaN through,
// hence the separate test.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, lo, hi));
}

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Keeps [coordinate, coordinate + extent) inside [start, start + span); a
// window larger than the span is aligned to its start.
std::int32_t place(std::int32_t coordinate, std::int32_t extent, std::int32_t start, std::int32_t span) {
  // Summed in 64 bits so the edges cannot overflow. With start 0, span 1920 and extent 800,
  // coordinate 1500 becomes 1120; with extent 2000, far is -80 and the outer max returns 0.
  const std::int32_t end = saturate(std::int64_t{start} + span);
  const std::int32_t far = saturate(std::int64_t{end} - extent);
  return std::max(start, std::min(coordinate, far));
}

}  // namespace

Expected<void> fit_window(FitTarget& window, std::uint32_t width, std::uint32_t height) {
  const auto monitor = window.current_monitor();
  double w = std::min(kMaxWindowWidth, std::max(kMinWindowWidth, static_cast<double>(width)));
  double h = std::min(kMaxWindowHeight, std::max(kMinWindowHeight, static_cast<double>(height)));
  if (monitor) {
    // The work area wins over the minimum: 450 physical pixels at scale 1.5 allow 300 logical
    // ones, below the usual 320.
    const double area_w = monitor->width / monitor->scale;
    const double area_h = monitor->height / monitor->scale;
    if (area_w > 0 && area_h > 0) {
      w = std::min(w, area_w);
      h = std::min(h, area_h);
    }
  }
  if (auto resized = window.set_logical_size(w, h); !resized) return resized;

  const auto position = monitor ? window.outer_position() : std::nullopt;
  if (!position) return {};
  // Rounded up, so a fractional pixel cannot leave the far edge outside: 801 at scale 1.25 is
  // 1001.25 and counts as 1002.
  const std::int32_t physical_w = saturate(std::ceil(w * monitor->scale));
  const std::int32_t physical_h = saturate(std::ceil(h * monitor->scale));
  const WindowPosition placed{place(position->x, physical_w, monitor->left, monitor->width),
                              place(position->y, physical_h, monitor->top, monitor->height)};
  if (placed == *position) return {};
  if (auto moved = window.set_position(placed); !moved)
    log::target("zelvo_gateway_lib::commands")
        ->warn("[window] could not move the window into the work area: {}", moved.error());
  return {};
}

}  // namespace pallacor::commands
