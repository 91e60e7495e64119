// Where the console lines of the log go.
#pragma once

namespace pallacor::log {

// Sends the console lines to standard error instead of standard output, for
// a process whose standard output is a machine-read channel (the JSON-lines
// driver): a log line there would corrupt the channel.
void console_to_stderr();

}  // namespace pallacor::log
