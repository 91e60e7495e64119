// RFC 3339 timestamps in UTC, written with exactly three fraction digits and
// "Z" ("2026-01-02T03:04:05.678Z"), the form of the connection log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::util {

// `unix_ms`: milliseconds since 1970-01-01T00:00:00Z.
std::string format_rfc3339_ms(std::int64_t unix_ms);

// Reads any RFC 3339 date-time ("T" or "t" or a blank between date and
// time, any number of fraction digits, "Z", "z" or an offset such as
// "+02:00") as milliseconds since 1970; fraction digits beyond the third are
// cut off. None for anything else, an impossible date included.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace pallacor::util
