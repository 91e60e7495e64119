// A periodic timer for loops such as heartbeats and telemetry ticks, with
// an injected period and clock so that tests run in milliseconds.
#pragma once

#include <chrono>

#include "runtime/asio.h"
#include "runtime/tick_schedule.h"
#include "runtime/timer_clock.h"

namespace pallacor::runtime {

// Used by one task at a time, which must outlive its pending tick().
class Interval {
 public:
  // The schedule starts now (by `clock`), and `clock` decides when ticks
  // are due: on a ManualTimerClock a tick comes when the test moves it.
  Interval(std::chrono::steady_clock::duration period, FirstTick first, MissedTicks missed,
           const TimerClock& clock = system_timer_clock());

  // Completes when the next tick falls due (at once if it is overdue).
  // Cancellable (throws operation_aborted); a cancelled tick stays due.
  asio::awaitable<void> tick();

 private:
  const TimerClock& clock_;
  TickSchedule schedule_;
};

}  // namespace pallacor::runtime
