// An HTTP status as an error value: its display text is the number, a blank
// and the canonical reason phrase ("502 Bad Gateway"), or "<unknown status
// code>" for a number that has none. A bare std::uint16_t, by contrast,
// displays as the number alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pallacor::http {

struct HttpStatus {
  std::uint16_t code = 0;
};

// The registered reason phrase of a status ("Forbidden" for 403), or none.
std::optional<std::string_view> canonical_reason(std::uint16_t code);

// "403 Forbidden", "599 <unknown status code>".
std::string display_text(HttpStatus status);

}  // namespace pallacor::http
