/*
 * Picks one icon for the theme, then gives it to the tray and to the main window independently:
 * one that does not exist is skipped, and a failure is logged without keeping the other from being
 * updated.
 */
#include "theme_icon/apply_theme_icons.h"

#include "lib/log.h"
#include "lib/app_handle.h"
#include "theme_icon/icons.h"

namespace pallacor::theme_icon {

void apply_theme_icons(lib::AppHandle& app, lib::Theme theme) {
  std::optional<lib::Icon> icon;
  if (theme == lib::Theme::Dark) {
    icon = dark_tray_icon();
  } else {
    icon = app.default_window_icon();
    if (!icon) return;
  }
  auto logger = log::target("zelvo_gateway_lib::theme_icon");
  if (app.has_tray(lib::kTrayId)) {
    if (auto r = app.set_tray_icon(lib::kTrayId, *icon); !r) logger->warn("[theme] tray icon not set: {}", r.error());
  }
  if (auto window = app.main_window()) {
    if (auto r = window->set_icon(*icon); !r) logger->warn("[theme] window icon not set: {}", r.error());
  }
  // Tells which theme was applied for, even after a warning above.
  logger->info("[theme] icons for {}", theme == lib::Theme::Dark ? "Dark" : "Light");
}

}  // namespace pallacor::theme_icon
