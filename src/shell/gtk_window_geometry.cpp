/*
 * Reads and sets the place and size of one GtkWindow, converting at the border between GTK's
 * logical pixels and the caller's physical ones. The work area and positions are multiplied by a
 * scale factor on the way out and divided on the way in, while sizes stay logical. Both readers
 * return nothing until the window has a GdkWindow.
 */
#include "shell/gtk_window_geometry.h"

#include <cmath>

namespace pallacor::shell {

// At least 1, since set_position divides by it.
int GtkWindowGeometry::scale() const {
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return s > 0 ? s : 1;
}

std::optional<platform::window::WorkArea> GtkWindowGeometry::current_monitor() {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int factor = gdk_monitor_get_scale_factor(monitor) > 0 ? gdk_monitor_get_scale_factor(monitor) : 1;
  // At factor 2, a logical area of 1920x1080 is reported as 3840x2160.
  return platform::window::WorkArea{area.x * factor, area.y * factor, area.width * factor, area.height * factor,
                                    static_cast<double>(factor)};
}

void apply_window_size(GtkWindow* window, int width, int height, const WindowSizing& sizing) {
  GdkGeometry hints{};
  hints.min_width = sizing.user_resizable ? sizing.min_width : width;
  hints.min_height = sizing.user_resizable ? sizing.min_height : height;
  // Filled in both cases, but GTK heeds them only when GDK_HINT_MAX_SIZE is passed below.
  hints.max_width = width;
  hints.max_height = height;
  gtk_window_set_geometry_hints(
      window, nullptr, &hints,
      sizing.user_resizable ? GDK_HINT_MIN_SIZE : static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  // The frameless window adds nothing around its content: the content's
  // size request is the window's size.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  gtk_widget_set_size_request(content != nullptr ? content : GTK_WIDGET(window), width, height);
  // The size request is only a lower bound, so shrinking the window takes this explicit resize.
  gtk_window_resize(window, width, height);
}

Expected<void> GtkWindowGeometry::set_logical_size(double width, double height) {
  // NaN is not below 1, so the finite test has to catch it.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
    return unexpected("invalid window size");
  apply_window_size(window_, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)), sizing_);
  return {};
}

std::optional<platform::window::WindowPosition> GtkWindowGeometry::outer_position() {
  if (gtk_widget_get_window(GTK_WIDGET(window_)) == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return platform::window::WindowPosition{x * scale(), y * scale()};
}

Expected<void> GtkWindowGeometry::set_position(platform::window::WindowPosition position) {
  // Integer division drops the remainder: at scale 2, x = 101 moves to 50 and reads back as 100.
  gtk_window_move(window_, position.x / scale(), position.y / scale());
  return {};
}

}  // namespace pallacor::shell
