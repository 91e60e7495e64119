// The icons compiled into the program: the application's default window
// icon (also the tray icon and the light theme's icon) and the padlock that
// replaces it for the dark theme.
#pragma once

#include <optional>

#include "lib/app_handle.h"

namespace pallacor::theme_icon {

inline constexpr std::uint32_t kIconSizePx = 64;

// 64 x 64 RGBA (16,384 bytes): a steel-blue padlock (70, 130, 180) in a white
// frame, transparent elsewhere.
const lib::Icon& dark_tray_icon();

// The application's default window icon.
std::optional<lib::Icon> default_window_icon();

}  // namespace pallacor::theme_icon
