#include "util/random.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

TEST(Random, GivesTheAskedLengthAndFreshValues) {
  auto a = random_bytes(64);
  auto b = random_bytes(64);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  auto empty = random_bytes(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A large request spans several reads of the kernel's generator.
  auto large = random_bytes(1 << 20);
  ASSERT_TRUE(large);
  EXPECT_NE(large->find_first_not_of('\0', (1 << 20) - 64), std::string::npos);
}

}  // namespace
}  // namespace pallacor::util
