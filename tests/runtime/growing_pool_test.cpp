#include "runtime/growing_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace pallacor::runtime::testing {
namespace {

TEST(GrowingPool, StartsNoThreadUntilAJobIsQueuedAndRunsJobsQueuedBeforeStart) {
  std::atomic<int> thread_starts{0};
  GrowingPool pool(4, [&] { ++thread_starts; });
  std::promise<void> ran;
  asio::post(pool.get_executor(), [&] { ran.set_value(); });
  EXPECT_EQ(pool.thread_count(), 0u);  // not started: the job waits
  pool.start();
  ran.get_future().get();
  EXPECT_EQ(pool.thread_count(), 1u);
  pool.stop();
  pool.join();
  EXPECT_EQ(thread_starts.load(), 1);
}

// Every thread serves one job: a thread still starting, or one that has just
// taken its job off the queue, is no demand for another. Jobs that can only
// end together get a thread each, and no spare beside them.
TEST(GrowingPool, StartsOneThreadPerUnfinishedJobAndNoSpare) {
  constexpr std::size_t kJobs = 3;
  GrowingPool pool(8, nullptr);
  std::latch all_running(kJobs);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  for (std::size_t i = 0; i < kJobs; ++i) {
    asio::post(pool.get_executor(), [&, open] {
      all_running.count_down();
      open.wait();
    });
  }
  pool.start();
  all_running.wait();
  EXPECT_EQ(pool.thread_count(), kJobs);
  // A job queued while all are busy needs one more.
  std::promise<void> last_ran;
  asio::post(pool.get_executor(), [&] { last_ran.set_value(); });
  last_ran.get_future().get();
  EXPECT_EQ(pool.thread_count(), kJobs + 1);
  gate.set_value();
  pool.stop();
  pool.join();
}

// Jobs that can only end together need a thread each: the pool must grow to
// as many as are waiting, and no further than its limit.
TEST(GrowingPool, GrowsWhileEveryThreadIsBusyUpToItsLimit) {
  GrowingPool pool(3, nullptr);
  pool.start();
  std::latch all_running(3);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    asio::post(pool.get_executor(), [&, open] {
      all_running.count_down();
      open.wait();
      ++done;
    });
  }
  all_running.wait();  // would hang with fewer than three threads
  std::promise<void> queued_ran;
  asio::post(pool.get_executor(), [&] { queued_ran.set_value(); });
  EXPECT_EQ(pool.thread_count(), 3u);  // the fourth job queues at the limit
  gate.set_value();
  queued_ran.get_future().get();
  pool.stop();
  pool.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace pallacor::runtime::testing
