#include "runtime/interval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "runtime/sleep.h"
#include "runtime/tick_schedule.h"
#include "runtime/timer_clock.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using std::chrono::seconds;

struct ScheduleCase {
  const char* name;
  FirstTick first;
  MissedTicks missed;
  std::vector<seconds> delivered_at;  // since the start; each ≥ the tick's due time
  std::vector<seconds> due;           // the due time before each delivery, then the next one
};

TEST(TickScheduleTest, DueTimesFollowTheMissedTickPolicy) {
  const std::vector<ScheduleCase> cases = {
      {"on time", FirstTick::immediately, MissedTicks::burst, {0s, 10s, 20s}, {0s, 10s, 20s, 30s}},
      {"first after a period", FirstTick::after_period, MissedTicks::delay, {10s, 20s}, {10s, 20s, 30s}},
      // The consumer comes back at 35 s: the ticks due at 10, 20 and 30 s all
      // fire at once, then the grid goes on.
      {"burst catches up",
       FirstTick::immediately,
       MissedTicks::burst,
       {0s, 35s, 35s, 35s, 40s},
       {0s, 10s, 20s, 30s, 40s, 50s}},
      // The same late consumer: one tick at 35 s, the next a period later.
      {"delay skips", FirstTick::immediately, MissedTicks::delay, {0s, 35s, 45s}, {0s, 10s, 45s, 55s}},
  };
  const TickSchedule::time_point start{std::chrono::hours(1)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TickSchedule schedule(start, 10s, c.first, c.missed);
    std::vector<seconds> due;
    for (auto at : c.delivered_at) {
      due.push_back(std::chrono::duration_cast<seconds>(schedule.next_due() - start));
      schedule.delivered(start + at);
    }
    due.push_back(std::chrono::duration_cast<seconds>(schedule.next_due() - start));
    EXPECT_EQ(due, c.due);
  }
}

TEST(TickScheduleTest, WakeUpJitterDoesNotShiftTheDelayGrid) {
  const TickSchedule::time_point start{};
  TickSchedule schedule(start, 10s, FirstTick::after_period, MissedTicks::delay);
  schedule.delivered(start + 10s + std::chrono::milliseconds(2));
  EXPECT_EQ(schedule.next_due(), start + 20s);
}

using IntervalTest = RuntimeTest;

// How many ticks are ready at once: a tick that is not due waits on the
// manual clock, which never moves by itself, and loses against a short sleep.
asio::awaitable<int> ready_ticks(Interval& interval) {
  int n = 0;
  while ((co_await (interval.tick() || sleep(std::chrono::milliseconds(1)))).index() == 0) ++n;
  co_return n;
}

TEST_F(IntervalTest, ALateConsumerGetsEveryMissedTickOnlyUnderBurst) {
  for (auto [missed, expected] : {std::pair{MissedTicks::burst, 3}, {MissedTicks::delay, 1}}) {
    ManualTimerClock clock;
    Interval interval(10s, FirstTick::immediately, missed, clock);
    EXPECT_EQ(run(ready_ticks(interval)), 1);  // the immediate first tick
    clock.advance(35s);
    EXPECT_EQ(run(ready_ticks(interval)), expected);
    clock.advance(10s);
    EXPECT_EQ(run(ready_ticks(interval)), 1);
  }
}

TEST_F(IntervalTest, AFirstTickAfterAPeriodIsNotReadyAtTheStart) {
  ManualTimerClock clock;
  Interval interval(10s, FirstTick::after_period, MissedTicks::delay, clock);
  EXPECT_EQ(run(ready_ticks(interval)), 0);
  clock.advance(10s);
  EXPECT_EQ(run(ready_ticks(interval)), 1);
}

// On the real clock: three ticks arrive, none before its period has passed.
// A tick that never comes fails against a generous limit instead of hanging.
TEST_F(IntervalTest, TicksOnTheRealClockKeepComing) {
  using std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(1);
  Interval interval(kPeriod, FirstTick::after_period, MissedTicks::burst);
  const auto start = steady_clock::now();
  const int ticks = run([&]() -> asio::awaitable<int> {
    int n = 0;
    for (int i = 0; i < 3; ++i) {
      if ((co_await (interval.tick() || sleep(std::chrono::seconds(30)))).index() != 0) break;
      ++n;
    }
    co_return n;
  }());
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(steady_clock::now() - start, 3 * kPeriod);
}

}  // namespace
}  // namespace pallacor::runtime::testing
