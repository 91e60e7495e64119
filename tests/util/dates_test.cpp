#include <gtest/gtest.h>

#include "util/rfc2822.h"
#include "util/rfc3339.h"

namespace pallacor::util {
namespace {

TEST(Rfc3339, WritesThreeFractionDigitsAndZ) {
  EXPECT_EQ(format_rfc3339_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_ms(1'767'323'045'678), "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(format_rfc3339_ms(1'767'323'045'000), "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
}

TEST(Rfc3339, ReadsEveryFormOfTheStandard) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05.678Z", 1'767'323'045'678},
      {"2026-01-02t03:04:05z", 1'767'323'045'000},
      {"2026-01-02 05:04:05.6789+02:00", 1'767'323'045'678},
      {"2026-01-01T22:04:05.6-05:00", 1'767'323'045'600},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-01-02T03:04:05", std::nullopt},
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2026-01-02T24:00:00Z", std::nullopt},
      {"2026-1-02T03:04:05Z", std::nullopt},
      {"2026-01-02T03:04:05+0200", std::nullopt},
      {"2026-01-02T03:04:05Z ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
  EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(-1)), -1);
}

TEST(Rfc2822, ReadsHttpDatesAndTheObsoleteForms) {
  constexpr std::int64_t k1994 = 784'887'151;  // Tue, 15 Nov 1994 08:12:31 GMT
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"Tue, 15 Nov 1994 08:12:31 GMT", k1994},
      {"15 Nov 1994 08:12:31 +0000", k1994},
      {"tue, 15 NOV 1994 10:12:31 +0200", k1994},
      {"Tue, 15 Nov 1994 03:12:31 EST", k1994},
      {"Tue, 15 Nov 1994 04:12:31 EDT", k1994},
      {"Tue, 15 Nov 1994 00:12:31 PST", k1994},
      {"Tue, 15 Nov 1994 08:12:31 UT", k1994},
      {"Tue, 15 Nov 1994 08:12:31 Z", k1994},
      {"Tue, 15 Nov 1994 08:12:31 A", k1994},
      {"Tue , 15 Nov 94 08:12:31 GMT (comment (nested))", k1994},
      {"  Tue,\r\n 15 Nov 1994 08 : 12 : 31 -0000  ", k1994},
      {"Tue, 15 Nov 1994 08:12 GMT", k1994 - 31},
      {"Tue, 15 Nov 1994 08:12:31 +2359", k1994 - (23 * 3600 + 59 * 60)},
      {"Sat, 1 Jan 00 00:00:00 GMT", 946'684'800},
      {"1 Jan 049 00:00:00 GMT", -662'688'000},         // 1949
      {"Wed, 15 Nov 1994 08:12:31 GMT", std::nullopt},  // the wrong day name
      {"Tue, 15 Nov 1994 08:12:31 +2400", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 +0060", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 J", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 CET", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31", std::nullopt},
      {"Tue, 31 Nov 1994 08:12:31 GMT", std::nullopt},
      {"Tue, 15 Nov 1994 24:12:31 GMT", std::nullopt},
      {"Tuesday, 15 Nov 1994 08:12:31 GMT", std::nullopt},
      {"1994-11-15T08:12:31Z", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 GMT x", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 GMT (unclosed", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc2822_unix_s(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace pallacor::util
