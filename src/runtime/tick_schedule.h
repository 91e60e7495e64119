// When the ticks of a periodic timer fall due, as pure arithmetic on time
// points so that both missed-tick policies are testable without waiting.
#pragma once

#include <chrono>

namespace pallacor::runtime {

// What a late tick does to the ones after it.
enum class MissedTicks {
  // Keep the grid start + n·period: every tick missed while the consumer was
  // busy is delivered at once, one per tick() call, until caught up.
  burst,
  // Drop the grid: the tick after a late one falls due one full period
  // after the late one was delivered.
  delay,
};

enum class FirstTick {
  immediately,   // due at the start
  after_period,  // due one period after the start
};

class TickSchedule {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  // A tick delivered within this much of its due time counts as on time:
  // timer wake-up jitter must not make the delay policy drift off the grid.
  static constexpr duration kLateTolerance = std::chrono::milliseconds(5);

  TickSchedule(time_point start, duration period, FirstTick first, MissedTicks missed)
      : period_(period), missed_(missed), due_(first == FirstTick::immediately ? start : start + period) {}

  time_point next_due() const { return due_; }
  duration period() const { return period_; }

  // The tick due at next_due() was delivered at `now` (not before it).
  void delivered(time_point now) {
    const bool late = now > due_ + kLateTolerance;
    due_ = (late && missed_ == MissedTicks::delay) ? now + period_ : due_ + period_;
  }

 private:
  duration period_;
  MissedTicks missed_;
  time_point due_;
};

}  // namespace pallacor::runtime
