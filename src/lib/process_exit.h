// Ending the process once an exit request has gone through the exit handling.
#pragma once

namespace pallacor::lib {

// Ends the process with `code` after flushing standard output, standard
// error and the log sinks. Background tasks are abandoned where they stand:
// no destructors of process-wide objects run while other threads may still
// use them.
[[noreturn]] void exit_process(int code);

}  // namespace pallacor::lib
