// Window fitting on the GTK window: the work area of the monitor the window
// is on, from GDK. GDK 3 gives sizes and positions in logical pixels; they
// are turned into physical pixels with the monitor's scale factor. Used on
// the GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/window/window_geometry.h"

namespace pallacor::shell {

class GtkWindowGeometry final : public platform::window::WindowGeometry {
 public:
  explicit GtkWindowGeometry(GtkWindow* window) : window_(window) {}
  std::optional<platform::window::WorkArea> current_monitor() override;
  Expected<void> set_logical_size(double width, double height) override;
  std::optional<platform::window::WindowPosition> outer_position() override;
  Expected<void> set_position(platform::window::WindowPosition position) override;

 private:
  int scale() const;
  GtkWindow* window_;
};

}  // namespace pallacor::shell
