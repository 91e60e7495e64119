/*
 * Turns millisecond counts into RFC 3339 text and back. Writing is left to the date library.
 * Reading moves one cursor, `pos`, from left to right through helpers that advance it only on
 * success, so the order of the calls is the grammar. Date and time of day are range-checked
 * together once the whole text is consumed, then summed as seconds and shifted to UTC by the
 * offset.
 */
#include "util/rfc3339.h"

#include <date/date.h>

#include <chrono>

namespace pallacor::util {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // The subtraction is unsigned, so `pos` must not lie beyond the end of `s`; the parser never
  // moves it there.
  if (s.size() - pos < n) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return std::nullopt;
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_rfc3339_ms(std::int64_t unix_ms) {
  // The millisecond precision of the time point is what makes %T print exactly three fraction
  // digits.
  const date::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(unix_ms)};
  return date::format("%FT%TZ", t);
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  std::size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  auto hour = digits(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    for (; pos < s.size() && is_digit(s[pos]); ++pos, ++n) {
      // Later digits are consumed but not added: "67891" gives 678.
      if (n < 3) millis = millis * 10 + (s[pos] - '0');
    }
    if (n == 0) return std::nullopt;
    // Short fractions are scaled up: ".5" reads as 5 and becomes 500.
    for (; n < 3; ++n) millis *= 10;
  }
  int offset_minutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = digits(s, pos, 2);
    if (!oh || !expect(s, pos, ':')) return std::nullopt;
    auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  // Second 60 is a leap second, which RFC 3339 allows.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto days = date::sys_days(ymd).time_since_epoch();
  // The offset is subtracted because the text gives local time: 02:00+02:00 is 00:00 UTC. Second
  // 60 gives the same count as second 0 of the next minute.
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(days).count() + *hour * 3600 +
                               *minute * 60 + *second - offset_minutes * 60;
  // Milliseconds are added before 1970 too: 23:59:59.250 on the last day of 1969 is -1000 + 250 =
  // -750.
  return seconds * 1000 + millis;
}

}  // namespace pallacor::util
