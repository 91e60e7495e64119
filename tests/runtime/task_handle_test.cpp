#include "runtime/task_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/sleep.h"
#include "runtime/timer_clock.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using TaskHandleTest = RuntimeTest;

TEST_F(TaskHandleTest, OutcomeTellsHowTheTaskEnded) {
  bool ran_late_body = false;
  auto returns = []() -> asio::awaitable<void> { co_return; };
  auto throws = []() -> asio::awaitable<void> {
    throw std::runtime_error("task fault");
    co_return;
  };
  auto never_starts = [&]() -> asio::awaitable<void> {
    ran_late_body = true;
    co_return;
  };

  auto completed = spawn(rt_.executor(), returns());
  auto failed = spawn(rt_.executor(), throws());
  // Spawned and aborted in one step of the runtime thread, before the task
  // could run: its body must not run at all.
  auto aborted_early = run([&]() -> asio::awaitable<TaskHandle> {
    auto handle = spawn(co_await asio::this_coro::executor, never_starts());
    EXPECT_FALSE(ran_late_body);  // not started inside spawn()
    handle.abort();
    co_return handle;
  }());

  EXPECT_EQ(run(completed.join()), TaskOutcome::completed);
  EXPECT_EQ(run(failed.join()), TaskOutcome::failed);
  EXPECT_EQ(run(aborted_early.join()), TaskOutcome::aborted);
  EXPECT_FALSE(ran_late_body);

  // Abort after the end changes nothing; joining again gives the same answer.
  completed.abort();
  EXPECT_TRUE(completed.is_finished());
  EXPECT_EQ(run(completed.join()), TaskOutcome::completed);
  EXPECT_TRUE(TaskHandle().is_finished());
}

TEST_F(TaskHandleTest, AbortFromAnotherThreadEndsATaskMidAwait) {
  auto sleeper = []() -> asio::awaitable<void> { co_await sleep(std::chrono::hours(1)); };
  auto task = spawn(rt_.executor(), sleeper());
  run(settle());
  EXPECT_FALSE(task.is_finished());
  task.abort();  // from the test thread, not the runtime's
  EXPECT_EQ(run(task.join()), TaskOutcome::aborted);
  EXPECT_TRUE(task.is_finished());
}

TEST_F(TaskHandleTest, JoinCanBeTimedOut) {
  auto sleeper = []() -> asio::awaitable<void> { co_await sleep(std::chrono::hours(1)); };
  auto task = spawn(rt_.executor(), sleeper());
  auto r = run([&]() -> asio::awaitable<std::size_t> { co_return (co_await (task.join() || sleep(1ms))).index(); }());
  EXPECT_EQ(r, 1u);
  task.abort();
  EXPECT_EQ(run(task.join()), TaskOutcome::aborted);
}

// An abort must hold even when the wait it cancels has already been
// completed and the task's resumption is queued: the task must not go on to
// act as if nothing had happened. Each case ends the wait and aborts within
// one step of the runtime thread, or aborts there and ends the wait from the
// test thread at once, as a connect that is refused right when its time-out
// fires does.
TEST_F(TaskHandleTest, AnAbortRightAfterTheWaitEndedStillHolds) {
  struct Case {
    const char* name;
    int yields_before_abort;  // runtime steps between spawn and abort
    bool advance_first;       // the wait ends in the same step, before the abort
  };
  for (const Case c : {Case{"abort before the task ran", 0, false}, Case{"abort while it waits", 3, false},
                       Case{"wait ended, then abort", 3, true}, Case{"spawn, wait ended, abort", 0, true}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 50; ++round) {
      ManualTimerClock clock;
      bool acted = false;
      auto timeout = [](const ManualTimerClock& timer, bool& done) -> asio::awaitable<void> {
        const auto due = timer.now() + 30s;
        co_await timer.wait_until(due);
        done = true;
      };
      auto handle = run([&]() -> asio::awaitable<TaskHandle> {
        auto ex = co_await asio::this_coro::executor;
        auto task = timeout(clock, acted);
        auto h = spawn(ex, std::move(task));
        for (int i = 0; i < c.yields_before_abort; ++i) co_await asio::post(ex, asio::use_awaitable);
        if (c.advance_first) clock.advance(60s);
        h.abort();
        co_return h;
      }());
      clock.advance(60s);  // from the test thread, racing the runtime thread
      EXPECT_EQ(run(handle.join()), TaskOutcome::aborted);
      ASSERT_FALSE(acted) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace pallacor::runtime::testing
