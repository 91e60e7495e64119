// Stand-ins for two shared text helpers that src/util is about to provide
// (Unicode White_Space trim, RFC 3339 with milliseconds). Callers in lib and
// brand go through these names only, so switching to the util versions is a
// change of this file alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pallacor::lib::seam {

// Removes Unicode White_Space characters at both ends; nothing inside changes.
std::string_view trim_white_space(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC) of milliseconds since 1970.
std::string format_rfc3339_ms(std::int64_t unix_ms);

}  // namespace pallacor::lib::seam
