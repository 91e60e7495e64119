#pragma once

#include "lib/app_handle.h"

namespace pallacor::theme_icon {

// Sets the icon of tray "main-tray" and of window "main" for a theme: the
// padlock for dark, the default window icon for light (nothing changes for
// light when the application has no default icon).
void apply_theme_icons(lib::AppHandle& app, lib::Theme theme);

}  // namespace pallacor::theme_icon
