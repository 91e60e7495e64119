// Dates of RFC 2822 (section 3.3 with the obsolete forms of section 4.3),
// as HTTP servers send them in the Date header:
// "Tue, 15 Nov 1994 08:12:31 GMT", "15 Nov 1994 08:12 +0200".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pallacor::util {

// Seconds since 1970-01-01T00:00:00Z, or none when the text is not such a
// date. Accepted: an optional day name (which must fit the date), day, month
// name, a year of four digits (two- and three-digit years as the obsolete
// form reads them), hours and minutes with optional seconds, and a zone:
// an offset "+hhmm"/"-hhmm" of less than 24 hours, "UT", "GMT", the US
// zones (EST, EDT, CST, CDT, MST, MDT, PST, PDT) or a military letter (read
// as UTC, as RFC 2822 asks). Names are read without regard to case; blanks,
// tabs, line folds and comments in parentheses may stand between the parts.
std::optional<std::int64_t> parse_rfc2822_unix_s(std::string_view text);

}  // namespace pallacor::util
