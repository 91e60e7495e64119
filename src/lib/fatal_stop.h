// Broken start-up invariants (a malformed brand text, a gateway endpoint
// without a host, ...) end the process here; ordinary failures never do.
#pragma once

#include <string_view>

namespace pallacor::lib {

// Writes `message` to standard error and as an error log line, then ends
// the process with a failure exit code.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace pallacor::lib
