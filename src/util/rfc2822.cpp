/*
 * Turns an RFC 2822 date into seconds since the Unix epoch, or nothing when the text does not fit.
 * The parser walks the text once, left to right, through a Reader that holds the position:
 * optional weekday, day, month, year, time, zone. Between these tokens skip_cfws passes over white
 * space and comments. Ranges and the weekday are checked only after the whole text has been
 * consumed, and the zone offset is subtracted last.
 */
#include "util/rfc2822.h"

#include <date/date.h>

#include <array>
#include <chrono>

namespace pallacor::util {
namespace {

// The order is part of the logic: an index here is compared with date::weekday's encoding, where
// Sunday is 0, and a kMonths index plus one is the month number.
constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

struct Zone {
  std::string_view name;
  int offset_hours;
};
// Names are in lower case because word() lowers what it reads before the comparison.
constexpr std::array<Zone, 10> kZones = {{{"ut", 0},
                                          {"gmt", 0},
                                          {"est", -5},
                                          {"edt", -4},
                                          {"cst", -6},
                                          {"cdt", -5},
                                          {"mst", -7},
                                          {"mdt", -6},
                                          {"pst", -8},
                                          {"pdt", -7}}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Folding white space and (nested) comments.
  bool skip_cfws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '(') {
        int depth = 0;
        // The first pass meets the opening bracket and raises depth to 1, so the loop ends at its
        // matching bracket: "(a(b)c)" is one comment. Text that ends inside a comment gives false.
        do {
          if (pos_ >= s_.size()) return false;
          if (s_[pos_] == '\\') {
            // An escaped bracket must not change depth. A backslash as the last character moves
            // pos_ past the end, which the >= test at the top of the loop catches.
            pos_ += 2;
            continue;
          }
          if (s_[pos_] == '(') ++depth;
          if (s_[pos_] == ')') --depth;
          ++pos_;
        } while (depth > 0);
      } else {
        break;
      }
    }
    return true;
  }

  // Gives an empty string when no letter is next; no table holds one, so callers then fail their
  // lookup.
  std::string word() {
    std::string w;
    while (pos_ < s_.size() && is_alpha(s_[pos_])) w.push_back(lower(s_[pos_++]));
    return w;
  }

  // One to `max` digits; none when there are none or more.
  std::optional<int> number(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    std::size_t n = 0;
    int v = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      // A digit too many fails instead of being left for the next token. With the limits used
      // here, at most 4 digits, v cannot overflow.
      if (++n > max) return std::nullopt;
      v = v * 10 + (s_[pos_++] - '0');
    }
    if (n < min) return std::nullopt;
    if (count) *count = n;
    return v;
  }

  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // NUL stands for the end of the text; it is neither a letter nor a sign, so the tests on it
  // simply fail.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool at_end() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

template <std::size_t N>
std::optional<unsigned> index_of(const std::array<std::string_view, N>& names, std::string_view w) {
  for (unsigned i = 0; i < N; ++i) {
    if (names[i] == w) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_rfc2822_unix_s(std::string_view text) {
  Reader r(text);
  if (!r.skip_cfws()) return std::nullopt;

  std::optional<unsigned> weekday;
  if (is_alpha(r.peek())) {
    weekday = index_of(kDays, r.word());
    if (!weekday || !r.skip_cfws() || !r.take(',') || !r.skip_cfws()) return std::nullopt;
  }
  auto day = r.number(1, 2);
  if (!day || !r.skip_cfws()) return std::nullopt;
  auto month = index_of(kMonths, r.word());
  if (!month || !r.skip_cfws()) return std::nullopt;
  std::size_t year_digits = 0;
  // The digit count is needed as well as the value, since "0099" and "99" are the same number but
  // different years: 99 and 1999.
  auto year = r.number(2, 4, &year_digits);
  if (!year) return std::nullopt;
  // Obsolete years: two digits below 50 are in the 2000s, other two- and
  // three-digit years count from 1900.
  if (year_digits == 2 && *year < 50)
    *year += 2000;
  else if (year_digits < 4)
    *year += 1900;
  if (!r.skip_cfws()) return std::nullopt;

  auto hour = r.number(2, 2);
  if (!hour || !r.skip_cfws() || !r.take(':') || !r.skip_cfws()) return std::nullopt;
  auto minute = r.number(2, 2);
  if (!minute || !r.skip_cfws()) return std::nullopt;
  int second = 0;
  if (r.take(':')) {
    if (!r.skip_cfws()) return std::nullopt;
    auto s = r.number(2, 2);
    if (!s || !r.skip_cfws()) return std::nullopt;
    second = *s;
  }

  int offset_minutes = 0;
  if (r.peek() == '+' || r.peek() == '-') {
    // take('-') consumes a minus; otherwise the comma expression consumes the plus and yields 1.
    const int sign = r.take('-') ? -1 : (r.take('+'), 1);
    auto hhmm = r.number(4, 4);
    if (!hhmm) return std::nullopt;
    // The four digits were read as one number: "-0330" gives 330, so hh is 3, mm is 30 and the
    // offset is -210 minutes.
    const int hh = *hhmm / 100;
    const int mm = *hhmm % 100;
    if (hh > 23 || mm > 59) return std::nullopt;  // an offset stays within 24 hours
    offset_minutes = sign * (hh * 60 + mm);
  } else {
    const std::string zone = r.word();
    bool known = false;
    for (const auto& z : kZones) {
      if (z.name == zone) {
        offset_minutes = z.offset_hours * 60;
        known = true;
      }
    }
    // Military letters carry no reliable offset; RFC 2822 reads them as UTC.
    if (!known && !(zone.size() == 1 && zone[0] != 'j')) return std::nullopt;
  }
  // Anything left after the zone, other than white space and comments, refuses the whole date.
  if (!r.skip_cfws() || !r.at_end()) return std::nullopt;

  const date::year_month_day ymd{date::year(*year), date::month(*month + 1), date::day(static_cast<unsigned>(*day))};
  // Second 60 is a leap second, which RFC 2822 allows.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  const date::sys_days days(ymd);
  // A weekday that contradicts the date is refused; this needs ymd to be valid, hence the check
  // before it.
  if (weekday && date::weekday(days).c_encoding() != *weekday) return std::nullopt;
  const std::int64_t since_epoch = std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count();
  // The offset is local time minus UTC, so it is subtracted: 1 Jan 1970 02:00:00 +0200 gives 7200
  // - 7200 = 0. Second 60 counts as the first second of the next minute.
  return since_epoch + *hour * 3600 + *minute * 60 + second - offset_minutes * 60;
}

}  // namespace pallacor::util
