#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/sleep.h"
#include "runtime/task_handle.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

using AsyncMutexTest = RuntimeTest;

// The lock is held from the test thread while three tasks queue; the first
// one re-locks at once after its turn and must queue behind the others.
TEST_F(AsyncMutexTest, WaitersGetTheLockInArrivalOrderAndCannotOvertake) {
  AsyncMutex mutex;
  std::vector<std::string> order;  // touched on the runtime thread only
  auto worker = [&](std::string name, bool relock) -> asio::awaitable<void> {
    {
      auto guard = co_await mutex.lock();
      order.push_back(name);
    }
    if (relock) {
      auto guard = co_await mutex.lock();
      order.push_back(name + " again");
    }
  };
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::vector<TaskHandle> tasks;
  for (auto [name, relock] : {std::pair{"a", true}, {"b", false}, {"c", false}}) {
    tasks.push_back(spawn(rt_.executor(), worker(name, relock)));
    run(settle());
  }
  EXPECT_FALSE(mutex.try_lock());
  held.reset();  // released from a thread other than the runtime's
  for (auto& t : tasks) EXPECT_EQ(run(t.join()), TaskOutcome::completed);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a again"}));
  EXPECT_TRUE(mutex.try_lock());
}

// A waiter that gives up (a time-out race, or an aborted task) must leave
// the queue: the next waiter gets the lock, and nothing stays locked after.
TEST_F(AsyncMutexTest, AWaiterThatGivesUpNeitherTakesNorLeaksTheLock) {
  AsyncMutex mutex;
  std::vector<std::string> order;
  auto timed_out = [&]() -> asio::awaitable<void> {
    auto r = co_await (mutex.lock() || sleep(1ms));
    order.push_back(r.index() == 1 ? "timed out" : "locked");
  };
  auto aborted = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    order.push_back("aborted task locked");
  };
  auto patient = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    order.push_back("patient locked");
  };

  auto held = mutex.try_lock();
  auto t1 = spawn(rt_.executor(), timed_out());
  auto t2 = spawn(rt_.executor(), aborted());
  auto t3 = spawn(rt_.executor(), patient());
  EXPECT_EQ(run(t1.join()), TaskOutcome::completed);
  t2.abort();
  EXPECT_EQ(run(t2.join()), TaskOutcome::aborted);
  EXPECT_FALSE(t3.is_finished());

  held.reset();
  EXPECT_EQ(run(t3.join()), TaskOutcome::completed);
  EXPECT_EQ(order, (std::vector<std::string>{"timed out", "patient locked"}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(AsyncMutexTest, AbortingTheHolderWhileItAwaitsReleasesTheLock) {
  AsyncMutex mutex;
  auto holder = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    co_await sleep(std::chrono::hours(1));
  };
  auto task = spawn(rt_.executor(), holder());
  run(settle());
  EXPECT_FALSE(mutex.try_lock());
  task.abort();
  task.abort();  // twice is harmless
  EXPECT_EQ(run(task.join()), TaskOutcome::aborted);
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(AsyncMutexTest, AnOsThreadBlocksUntilATaskReleasesTheLock) {
  AsyncMutex mutex;
  auto [release_tx, release_rx] = oneshot<int>();
  auto holder = [&, rx = std::move(release_rx)]() mutable -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    co_await rx.receive();
  };
  auto task = spawn(rt_.executor(), holder());
  run(settle());
  // The runtime thread itself may not block: the holder could never release.
  EXPECT_THROW(run([&]() -> asio::awaitable<void> {
                 auto guard = mutex.lock_blocking();
                 co_return;
               }()),
               std::logic_error);

  std::promise<void> thread_locked;
  std::thread os_thread([&] {
    auto guard = mutex.lock_blocking();
    thread_locked.set_value();
  });
  auto locked = thread_locked.get_future();
  EXPECT_FALSE(task.is_finished());
  release_tx.send(1);
  locked.get();
  os_thread.join();
  EXPECT_EQ(run(task.join()), TaskOutcome::completed);
  EXPECT_TRUE(mutex.try_lock());
}

// OS threads and tasks with short time-outs contend at once; hand-overs,
// cancellations and releases from other threads must never let two holders
// in, lose a release, or leave the lock taken.
TEST_F(AsyncMutexTest, ThreadsAndTimedOutTasksNeverShareTheLock) {
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  auto critical_section_starts = [&] {
    if (inside.fetch_add(1) != 0) ++overlaps;
    ++entries;
  };
  auto contender = [&](int seed) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 50; ++i) {
      auto r = co_await (mutex.lock() || sleep(std::chrono::microseconds((seed * 37 + i * 11) % 200)));
      if (r.index() != 0) continue;
      auto guard = std::move(std::get<0>(r));
      critical_section_starts();
      co_await asio::post(ex, asio::use_awaitable);  // held across a suspension
      inside.fetch_sub(1);
    }
  };
  std::vector<TaskHandle> tasks;
  for (int seed = 0; seed < 20; ++seed) tasks.push_back(spawn(rt_.executor(), contender(seed)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto guard = mutex.lock_blocking();
        critical_section_starts();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& t : tasks) EXPECT_EQ(run(t.join()), TaskOutcome::completed);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(entries.load(), 400);
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace pallacor::runtime::testing
