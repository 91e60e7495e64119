#include "util/quote.h"

#include <gtest/gtest.h>

namespace pallacor::util {
namespace {

TEST(QuoteEscaped, EscapesQuotesBackslashesAndControlsOnly) {
  EXPECT_EQ(quote_escaped("a,b"), "\"a,b\"");
  EXPECT_EQ(quote_escaped("say \"hi\"\\ \t\n\r"), R"("say \"hi\"\\ \t\n\r")");
  EXPECT_EQ(quote_escaped(std::string("\0\x01\x1b\x7f\xc2\x85", 6)), R"("\0\u{1}\u{1b}\u{7f}\u{85}")");
  EXPECT_EQ(quote_escaped("\xc3\xbc'\xff"), "\"\xc3\xbc'\\x{ff}\"");
}

}  // namespace
}  // namespace pallacor::util
