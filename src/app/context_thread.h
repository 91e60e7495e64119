// The generated application context embeds the interface's whole asset
// table and needs more stack to build than the main thread offers, so it is
// built on a thread of its own with an 8 MiB stack while the main thread waits.
#pragma once

#include <cstddef>
#include <functional>
#include "app/floor_names.h"

namespace pallacor::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Runs `build` on a new thread with kContextThreadStackBytes of stack and
// waits for it. A thread that cannot be started stops the process with
// "unable to create thread with 8MiB stack"; an exception out of `build`
// writes a line to standard error and ends the process with code 101.
void run_on_context_thread(const std::function<void()>& build);

}  // namespace pallacor::app
