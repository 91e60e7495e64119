#include "runtime/task_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/sleep.h"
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

}  // namespace
}  // namespace pallacor::runtime::testing
