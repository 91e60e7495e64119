/*
 * Checks parse_semver against accepted and refused texts, then compare_precedence on the versions
 * it returns. The parser is strict because version texts end up in folder names, and the
 * comparison relies on parts that have already passed it.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace pallacor::update {
namespace {

// The number limits are tested from both sides: 18446744073709551615 is the largest unsigned
// 64-bit value and passes, one more is refused. Likewise "0.3.7" is a valid pre-release, but "01"
// has a leading zero.
TEST(SemVer, ReadsOnlyTheStrictGrammar) {
  for (const char* good :
       {"0.0.19", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "18446744073709551615.0.0"}) {
    auto v = parse_semver(good);
    ASSERT_TRUE(v) << good << ": " << v.error();
    EXPECT_EQ(v->text, good);
  }
  // Each would be a folder name: separators, dots and blanks must not pass.
  for (const char* bad : {"",
                          "1",
                          "1.2",
                          "1.2.3.4",
                          "v1.2.3",
                          "01.2.3",
                          "1.02.3",
                          "1.2.03",
                          "1.2.3-",
                          "1.2.3+",
                          "1.2.3-01",
                          "1.2.3-a..b",
                          "1.2.3-a/b",
                          "1.2.3+../x",
                          "../../1.2.3",
                          "1.2.3 ",
                          " 1.2.3",
                          "1.2.3-\xc3\xa4",
                          "1.2.x",
                          "-1.2.3",
                          "1.2.3\n",
                          "18446744073709551616.0.0",
                          "1.2.3-a\\b"}) {
    EXPECT_FALSE(parse_semver(bad)) << "accepted: " << bad;
  }
}

// Neighbours differ by one rule each: a number ranks below a word (alpha.1 < alpha.beta), numbers
// compare by value (beta.2 < beta.11), and a pre-release ranks below its release.
TEST(SemVer, PrecedenceFollowsTheSemverOrder) {
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                              "1.1.0",       "2.0.0",         "10.0.0"};
  // Twelve versions give eleven neighbouring pairs, each compared in both directions.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater);
  }
  // The texts differ, but build metadata has no part in precedence.
  auto with_build = parse_semver("1.0.0+build.7");
  auto plain = parse_semver("1.0.0");
  EXPECT_EQ(compare_precedence(*with_build, *plain), std::strong_ordering::equal);
}

}  // namespace
}  // namespace pallacor::update
