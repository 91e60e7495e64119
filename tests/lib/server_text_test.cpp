#include "lib/server_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pallacor::lib {
namespace {

TEST(ServerText, CutsToTwoHundredCharactersNotBytes) {
  EXPECT_EQ(cut_server_text(std::string(500, 'x')), std::string(200, 'x'));
  EXPECT_EQ(cut_server_text("short"), "short");

  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\u00e4";  // two bytes each
  EXPECT_EQ(cut_server_text(umlauts).size(), 400u);

  // A four-byte character straddling the limit stays whole.
  const std::string mixed = std::string(199, 'a') + "\U0001F600" + "tail";
  EXPECT_EQ(cut_server_text(mixed), std::string(199, 'a') + "\U0001F600");
  EXPECT_EQ(first_chars("abc", 0), "");
}

}  // namespace
}  // namespace pallacor::lib
