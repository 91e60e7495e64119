/*
 * Each tick waits out the schedule's due time, then advances the schedule.
 */
#include "runtime/interval.h"

#include <algorithm>

namespace pallacor::runtime {

Interval::Interval(std::chrono::steady_clock::duration period, FirstTick first, MissedTicks missed,
                   const TimerClock& clock)
    : clock_(clock), schedule_(clock.now(), period, first, missed) {}

asio::awaitable<void> Interval::tick() {
  const auto due = schedule_.next_due();
  co_await clock_.wait_until(due);
  // The max keeps the time from preceding `due`, as delivered() requires.
  schedule_.delivered(std::max(clock_.now(), due));
}

}  // namespace pallacor::runtime
