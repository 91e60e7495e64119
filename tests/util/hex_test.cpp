#include "util/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace pallacor::util {
namespace {

TEST(WriteHexLower, AppendsHighHalfFirstInLowerCase) {
  std::string out = "x=";
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  write_hex_lower(bytes, out);
  EXPECT_EQ(out, "x=000fa0ff5c");
  EXPECT_EQ(hex_lower(std::string_view("")), "");
}

}  // namespace
}  // namespace pallacor::util
