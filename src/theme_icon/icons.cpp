/*
 * Draws both icons pixel by pixel into RGBA buffers and keeps them in function-local statics, so
 * each is drawn once, on first use. Shapes are painted without blending, later ones over earlier
 * ones, which makes the order of the drawing calls part of the picture.
 */
#include "theme_icon/icons.h"

#include <cmath>

namespace pallacor::theme_icon {

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};
constexpr Rgba kSteelBlue{70, 130, 180, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

lib::Icon blank() {
  lib::Icon icon;
  icon.width = kIconSizePx;
  icon.height = kIconSizePx;
  icon.rgba.assign(static_cast<std::size_t>(kIconSizePx) * kIconSizePx * 4, 0);
  return icon;
}

void put(lib::Icon& icon, int x, int y, Rgba c) {
  if (x < 0 || y < 0 || x >= static_cast<int>(icon.width) || y >= static_cast<int>(icon.height)) return;
  // Rows follow one another from the top, four bytes a pixel: (29, 8) starts at byte (8 * 64 + 29)
  // * 4 = 2164.
  auto* p = &icon.rgba[(static_cast<std::size_t>(y) * icon.width + static_cast<std::size_t>(x)) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

// x1 and y1 are excluded: 29 to 35 paints columns 29 to 34, centred on 31.5, the middle of a
// 64-pixel row.
void fill_rect(lib::Icon& icon, int x0, int y0, int x1, int y1, Rgba c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) put(icon, x, y, c);
}

// The padlock: a shackle (half ring) over a body with a keyhole. `grow`
// widens every part, which draws the white frame around the blue lock.
void padlock(lib::Icon& icon, int grow, Rgba c) {
  const double cx = 31.5, cy = 26.0;
  // Growing moves the outer edge out and the inner edge in: 2 turns the radii 14 and 8 into 16 and
  // 6.
  const double r_out = 14.0 + grow, r_in = 8.0 - grow;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      // A half ring down to row 26, then two straight legs to row 31; the body starts at row 30 or
      // higher, so no gap shows between them.
      const bool shackle =
          (y <= cy && d <= r_out && d >= r_in) ||
          (y > cy && y < 32 && ((x >= cx - r_out && x <= cx - r_in) || (x >= cx + r_in && x <= cx + r_out)));
      if (shackle) put(icon, x, y, c);
    }
  }
  fill_rect(icon, 12 - grow, 30 - grow, 52 + grow, 58 + grow, c);
}

lib::Icon make_dark_icon() {
  lib::Icon icon = blank();
  // White must come first: the blue lock then covers all but a 2-pixel rim. The other way round no
  // blue would be left.
  padlock(icon, 2, kWhite);
  padlock(icon, 0, kSteelBlue);
  // Keyhole.
  fill_rect(icon, 29, 38, 35, 44, kWhite);
  fill_rect(icon, 30, 44, 34, 51, kWhite);
  return icon;
}

lib::Icon make_default_icon() {
  // A steel-blue disc with a white ring and bar: the client's own mark.
  lib::Icon icon = blank();
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double d = std::hypot(x - 31.5, y - 31.5);
      if (d <= 31.0) put(icon, x, y, kSteelBlue);
      if (d <= 22.0 && d >= 16.0) put(icon, x, y, kWhite);
    }
  }
  fill_rect(icon, 29, 8, 35, 56, kWhite);
  return icon;
}

}  // namespace

const lib::Icon& dark_tray_icon() {
  static const lib::Icon icon = make_dark_icon();
  return icon;
}

std::optional<lib::Icon> default_window_icon() {
  static const lib::Icon icon = make_default_icon();
  return icon;
}

}  // namespace pallacor::theme_icon
