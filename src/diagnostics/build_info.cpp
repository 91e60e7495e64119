/*
 * Parses the compiler's date and time macros into Unix seconds, from which both texts are made, so
 * they name the same instant; when parsing fails, both read "unknown". The macros expand when this
 * source file is compiled, so an incremental build that does not recompile it keeps the earlier
 * time.
 */
#include "diagnostics/build_info.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace pallacor::diagnostics {

std::optional<std::int64_t> build_unix_seconds() {
  static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;  // "Dec 17 2026"
  const char* time = __TIME__;  // "06:20:11"
  // The offset in the table gives the month: "Dec" is found at 33, and 33 / 3 + 1 = 12.
  const char* m = std::strstr(kMonths, std::string(date, 3).c_str());
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  // A day below 10 is padded with a blank in the macro; %d skips it.
  if (m == nullptr || std::sscanf(date + 4, "%d %d", &day, &year) != 2 ||
      std::sscanf(time, "%d:%d:%d", &hh, &mm, &ss) != 3) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), month(static_cast<unsigned>((m - kMonths) / 3 + 1)),
                           std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  const auto days = sys_days(ymd).time_since_epoch().count();
  // One day and 65 seconds after the epoch gives 1 * 86400 + 0 + 60 + 5 = 86465.
  return static_cast<std::int64_t>(days) * 86400 + hh * 3600 + mm * 60 + ss;
}

std::string build_date_text() {
  const auto s = build_unix_seconds();
  if (!s) return "unknown";
  using namespace std::chrono;
  const sys_seconds t{seconds(*s)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld UTC", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()));
  return buf;
}

std::string build_id() {
  const auto s = build_unix_seconds();
  return s ? std::to_string(*s) : "unknown";
}

}  // namespace pallacor::diagnostics
