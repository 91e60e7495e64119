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

TEST(ServerText, ControlCharactersAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, \u00e4 and \u00a0 stay", "plain text, \u00e4 and \u00a0 stay"},
      // A written-out escape must not read like an escaped line break.
      {"ok\\r\\n2026 forged \\", "ok\\\\r\\\\n2026 forged \\\\"},
      {"ok\r\n2026-01-01T00:00:00.000Z [x][INFO] forged", "ok\\r\\n2026-01-01T00:00:00.000Z [x][INFO] forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0bell\a esc\x1b[31m del\x7f", 23), "nul\\x00bell\\x07 esc\\x1b[31m del\\x7f"},
      {"nel\u0085 ls\u2028 ps\u2029", "nel\\u0085 ls\\u2028 ps\\u2029"},
      // C1 controls: CSI (U+009B) starts a terminal sequence as ESC [ does.
      {"pad\u0080 csi\u009b31m osc\u009d st\u009c end\u009f",
       "pad\\u0080 csi\\u009b31m osc\\u009d st\\u009c end\\u009f"},
      {"\xc2", "\xc2"},          // a cut-off sequence stays as it is
      {"\xe2\x80", "\xe2\x80"},  // likewise
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_chars(c.in), c.out) << c.in;
    EXPECT_EQ(has_control_chars(c.in), c.in != c.out) << c.in;
  }
}

}  // namespace
}  // namespace pallacor::lib
