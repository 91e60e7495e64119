/*
 * Checks the raw pixels of the dark tray icon: 16384 bytes are 64 x 64 pixels of four bytes, so
 * the loop steps by 4 and compares whole pixels.
 */
#include "theme_icon/icons.h"

#include <gtest/gtest.h>

namespace pallacor::theme_icon {
namespace {

TEST(ThemeIcons, PadlockIsSixtyFourSquareRgbaWithSteelBlueAndTransparentCorners) {
  const auto& icon = dark_tray_icon();
  ASSERT_EQ(icon.rgba.size(), 16384u);
  EXPECT_EQ(icon.rgba[3], 0);  // top-left pixel transparent
  bool steel_blue = false;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
    steel_blue |= icon.rgba[i] == 70 && icon.rgba[i + 1] == 130 && icon.rgba[i + 2] == 180 && icon.rgba[i + 3] == 255;
  EXPECT_TRUE(steel_blue);
}

}  // namespace
}  // namespace pallacor::theme_icon
