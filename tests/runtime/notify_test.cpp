/*
 * Checks that a notification reaches the coroutines already waiting for it and is not kept for one
 * that starts waiting later. The waiters run on the fixture's runtime and are woken from another
 * OS thread, from the test thread or from within a coroutine. A wait can also be raced against a
 * sleep.
 */
#include "runtime/notify.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/sleep.h"
#include "runtime/task_handle.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using NotifyTest = RuntimeTest;

TEST_F(NotifyTest, AnOsThreadWakesEveryWaiterButALaterWaiterMissesIt) {
  Notify notify;
  auto waiter = [&]() -> asio::awaitable<void> { co_await notify.wait(); };
  std::vector<TaskHandle> early;
  for (int i = 0; i < 3; ++i) early.push_back(spawn(rt_.executor(), waiter()));
  // Lets each spawned task reach its wait. A notification sent before that would be missed, and
  // the join below would not return.
  run(settle());

  std::thread([&] { notify.notify_waiters(); }).join();
  for (auto& t : early) EXPECT_EQ(run(t.join()), TaskOutcome::completed);

  auto late = spawn(rt_.executor(), waiter());
  run(settle());
  EXPECT_FALSE(late.is_finished());
  notify.notify_waiters();
  EXPECT_EQ(run(late.join()), TaskOutcome::completed);
}

TEST_F(NotifyTest, AWaitCanBeTimedOutAndAbandonedWaitersAreNotWoken) {
  Notify notify;
  auto woken = run([&]() -> asio::awaitable<std::size_t> {
    auto timed_out = co_await (notify.wait() || sleep(1ms));
    EXPECT_EQ(timed_out.index(), 1u);
    notify.notify_waiters();  // nobody waits: a no-op, and stored nowhere
    auto r = co_await (notify.wait() || sleep(1ms));
    co_return r.index();
  }());
  EXPECT_EQ(woken, 1u);
}

}  // namespace
}  // namespace pallacor::runtime::testing
