/*
 * Checks that waits on a hand-driven clock end when it is moved to their due time, or when they
 * lose a race. The test thread moves the clock while the wait runs on the fixture's runtime.
 */
#include "runtime/timer_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/sleep.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using ManualTimerClockTest = RuntimeTest;

void wait_for_one_waiter(const ManualTimerClock& clock) { ASSERT_TRUE(clock.wait_for_waiting(1)); }

TEST_F(ManualTimerClockTest, AWaitEndsOnlyWhenAnotherThreadMovesTheClockToItsDueTime) {
  ManualTimerClock clock;
  const auto due = clock.now() + 10s;
  auto waited = asio::co_spawn(rt_.executor(), clock.wait_until(due), asio::use_future);
  // The coroutine starts on the runtime thread at its own pace; this makes sure the wait is
  // pending before the clock moves. 9 s falls short of the 10 s due time, and 1 s more meets it.
  wait_for_one_waiter(clock);
  clock.advance(9s);
  // Woken by the move, not yet due: it waits again.
  wait_for_one_waiter(clock);
  clock.advance(1s);
  waited.get();
  EXPECT_EQ(clock.waiting(), 0u);
  run(clock.wait_until(due));  // already due: no wait at all
}

TEST_F(ManualTimerClockTest, ACancelledWaitLeavesTheQueue) {
  ManualTimerClock clock;
  auto r = run(clock.wait_until(clock.now() + 1s) || sleep(1ms));
  EXPECT_EQ(r.index(), 1u);
  EXPECT_EQ(clock.waiting(), 0u);
  EXPECT_TRUE(clock.wait_for_waiting(0));
  EXPECT_FALSE(clock.wait_for_waiting(1, 20ms)) << "no wait is pending: the watch gives up at its limit";
}

}  // namespace
}  // namespace pallacor::runtime::testing
