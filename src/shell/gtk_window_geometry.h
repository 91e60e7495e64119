// Window fitting on the GTK window: the work area of the monitor the window
// is on, from GDK. GDK 3 gives sizes and positions in logical pixels; they
// are turned into physical pixels with the monitor's scale factor. Used on
// the GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/window/window_geometry.h"

namespace pallacor::shell {

// How far the window's size may go. GTK's own non-resizable mode sizes a
// window to its content's natural size, and the web view's natural size is
// its page's, never smaller than the current viewport: such a window grows
// but never shrinks. So GTK keeps the window resizable, and a window the
// user may not resize gets equal minimum and maximum size hints instead, set
// again with each new size (what a fixed-size window is to the window
// manager anyway).
struct WindowSizing {
  bool user_resizable = false;
  int min_width = 1;
  int min_height = 1;
};

// Sets the window's content to width x height (logical pixels) and its size
// hints by `sizing`.
void apply_window_size(GtkWindow* window, int width, int height, const WindowSizing& sizing);

class GtkWindowGeometry final : public platform::window::WindowGeometry {
 public:
  GtkWindowGeometry(GtkWindow* window, WindowSizing sizing) : window_(window), sizing_(sizing) {}
  std::optional<platform::window::WorkArea> current_monitor() override;
  Expected<void> set_logical_size(double width, double height) override;
  std::optional<platform::window::WindowPosition> outer_position() override;
  Expected<void> set_position(platform::window::WindowPosition position) override;

 private:
  int scale() const;
  GtkWindow* window_;
  WindowSizing sizing_;
};

}  // namespace pallacor::shell
