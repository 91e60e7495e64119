// Stopping the process on a broken start-up invariant (a malformed brand, a
// gateway endpoint without a host, an orchestrator used before its set-up).
// Ordinary failures never end the process; only these do.
#pragma once

#include <string_view>

namespace pallacor::lib {

// Exit status of a process stopped by `fatal_stop`.
inline constexpr int kFatalExitCode = 101;

// Logs the message at error level, writes it to standard error, flushes every
// log sink and ends the process with kFatalExitCode at once (no destructors run,
// since other threads may still use the process-wide objects).
[[noreturn]] void fatal_stop(std::string_view message);

// Ends the process with `code` after flushing standard output and the log
// sinks; background tasks are abandoned where they stand.
[[noreturn]] void exit_process(int code);

}  // namespace pallacor::lib
