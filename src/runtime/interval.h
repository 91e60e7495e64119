// A periodic timer for loops such as heartbeats and telemetry ticks, with
// an injected period and clock so that tests run in milliseconds.
#pragma once

#include <chrono>

#include "runtime/asio.h"
#include "runtime/tick_schedule.h"
#include "util/clock.h"

namespace pallacor::runtime {

// Used by one task at a time, which must outlive its pending tick().
class Interval {
 public:
  // The schedule starts now (by `clock`). The clock's steady time decides
  // when ticks are due; a fake clock makes a due tick fire at once, but one
  // not yet due still waits that long in real time.
  Interval(asio::any_io_executor executor, std::chrono::steady_clock::duration period, FirstTick first,
           MissedTicks missed, const util::Clock& clock = util::system_clock());

  // Completes when the next tick falls due (at once if it is overdue).
  // Cancellable (throws operation_aborted); a cancelled tick stays due.
  asio::awaitable<void> tick();

 private:
  const util::Clock& clock_;
  TickSchedule schedule_;
  asio::steady_timer timer_;
};

}  // namespace pallacor::runtime
