// When this executable was built: fixed by the compiler (SOURCE_DATE_EPOCH
// fixes it for a reproducible build), the same instant in the session
// report's build identifier and the archive's build date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pallacor::diagnostics {

// Unix seconds of the build, read as UTC; none when unreadable.
std::optional<std::int64_t> build_unix_seconds();

// "%Y-%m-%d %H:%M UTC" of the build, or "unknown".
std::string build_date_text();

// The build time in Unix seconds as decimal digits, or "unknown".
std::string build_id();

}  // namespace pallacor::diagnostics
