// Suspends the current task for a while.
#pragma once

#include <chrono>

#include "runtime/asio.h"

namespace pallacor::runtime {

// Waits `duration` on the current executor. Cancellable: throws
// operation_aborted.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);

}  // namespace pallacor::runtime
