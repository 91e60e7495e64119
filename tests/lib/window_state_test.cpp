#include "lib/window_state.h"

#include <gtest/gtest.h>

#include <string>

namespace pallacor::lib {
namespace {

using platform::window::WindowPosition;

TEST(WindowState, ReadsBackThePositionItWrote) {
  for (const WindowPosition p : {WindowPosition{100, 24}, WindowPosition{-1680, 0},
                                 WindowPosition{2147483647, -2147483647 - 1}}) {
    EXPECT_EQ(read_window_state(window_state_text(p)), p) << window_state_text(p);
  }
  EXPECT_EQ(read_window_state(R"({"main":{"y":5,"x":-3,"w":1},"other":[]})"), (WindowPosition{-3, 5}));
}

// The window is centred instead: nothing usable, or coordinates that no
// screen has (they would otherwise wrap around into some other place).
TEST(WindowState, TextWithoutAUsablePositionGivesNone) {
  for (const std::string text : {
           "", "null", "[]", R"({"main":1})", R"({"main":{"x":1}})", R"({"main":{"x":1.5,"y":0}})",
           R"({"main":{"x":"1","y":0}})", R"({"main":{"x":1,"y":2},"main":{"x":3,"y":4}})",
           R"({"main":{"x":2147483648,"y":0}})", R"({"main":{"x":0,"y":-2147483649}})",
           R"({"main":{"x":4294967396,"y":0}})", R"({"main":{"x":18446744073709551615,"y":0}})",
       }) {
    EXPECT_EQ(read_window_state(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace pallacor::lib
