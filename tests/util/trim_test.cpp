#include "util/trim.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  // All 25 characters with the White_Space property.
  const std::string all =
      "\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x81\xe2\x80\x82\xe2\x80\x83\xe2\x80\x84"
      "\xe2\x80\x85\xe2\x80\x86\xe2\x80\x87\xe2\x80\x88\xe2\x80\x89\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
      "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80";
  EXPECT_EQ(trim_white_space(all), "");
  EXPECT_EQ(trim_white_space(all + "a \xe3\x80\x80 b" + all), "a \xe3\x80\x80 b");
  EXPECT_EQ(trim_white_space_start(" a "), "a ");
  EXPECT_EQ(trim_white_space_end(" a "), " a");
  // Look-alikes without the property stay: zero-width space, BOM, Mongolian vowel separator.
  for (std::string_view kept : {"\xe2\x80\x8b", "\xef\xbb\xbf", "\xe1\xa0\x8e"}) {
    EXPECT_EQ(trim_white_space(kept), kept);
  }
  // Broken UTF-8 is content, not white space; a stray continuation byte at the end too.
  EXPECT_EQ(trim_white_space(" \xe2\x80 "), "\xe2\x80");
  EXPECT_EQ(trim_white_space("a\x80\xc2\xa0"), "a\x80");
  EXPECT_EQ(trim_white_space("\xa0"), "\xa0");
}

}  // namespace
}  // namespace pallacor::util
