// A window on a monitor that tests describe: it records the sizes and
// positions it is given and fails the operations a test names.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/window_geometry.h"

namespace pallacor::platform::window::fake {

class FakeWindowGeometry final : public WindowGeometry {
 public:
  std::optional<WorkArea> monitor;
  std::optional<WindowPosition> position = WindowPosition{0, 0};
  std::optional<std::string> size_error;  // set_logical_size fails with it
  std::optional<std::string> move_error;  // set_position fails with it
  std::vector<std::pair<double, double>> sizes;
  std::vector<WindowPosition> moves;

  std::optional<WorkArea> current_monitor() override { return monitor; }
  Expected<void> set_logical_size(double width, double height) override {
    if (size_error) return unexpected(*size_error);
    sizes.emplace_back(width, height);
    return {};
  }
  std::optional<WindowPosition> outer_position() override { return position; }
  Expected<void> set_position(WindowPosition p) override {
    if (move_error) return unexpected(*move_error);
    moves.push_back(p);
    position = p;
    return {};
  }
};

}  // namespace pallacor::platform::window::fake
