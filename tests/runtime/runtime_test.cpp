/*
 * Checks how work gets onto the runtime and how its result gets back: through block_on(), posted
 * callables, spawned tasks and the blocking pool. The test thread starts the work and waits on
 * block_on() or a future, while coroutines note which thread they run on. Failures come back as an
 * exception from block_on(), as an error value from spawn_blocking() or as a task outcome.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "runtime/sleep.h"
#include "runtime/spawn_blocking.h"
#include "runtime/task_handle.h"
#include "runtime_fixture.h"

namespace pallacor::runtime::testing {
namespace {

TEST_F(RuntimeTest, BlockOnGivesTheValueOrRethrowsOnTheCallingThread) {
  EXPECT_EQ(run([]() -> asio::awaitable<int> { co_return 42; }()), 42);
  EXPECT_THROW(run([]() -> asio::awaitable<void> {
                 // The co_return below is never reached but makes this lambda a coroutine. Without
                 // it the throw would happen while the argument is built, and block_on() would
                 // have nothing to rethrow.
                 throw std::runtime_error("boom");
                 co_return;
               }()),
               std::runtime_error);
}

TEST_F(RuntimeTest, TasksRunOnTheRuntimeThreadAndPostedCallablesToo) {
  EXPECT_FALSE(rt_.is_runtime_thread());
  EXPECT_TRUE(run([this]() -> asio::awaitable<bool> { co_return rt_.is_runtime_thread(); }()));
  std::promise<bool> on_runtime;
  rt_.post([&] { on_runtime.set_value(rt_.is_runtime_thread() && Runtime::current() == &rt_); });
  EXPECT_TRUE(on_runtime.get_future().get());
}

TEST_F(RuntimeTest, BlockOnFromTheRuntimeThreadIsRefusedInsteadOfDeadlocking) {
  auto refused = run([this]() -> asio::awaitable<bool> {
    try {
      // Waiting here would block the one thread that has to run the inner task, so a logic_error
      // is expected instead. It is caught inside the coroutine, which shows that the runtime
      // thread goes on.
      rt_.block_on([]() -> asio::awaitable<void> { co_return; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
}

TEST_F(RuntimeTest, SpawnBlockingRunsOnThePoolAndReportsFailure) {
  auto [ran_on_runtime, value, failure, nothing] =
      run([this]() -> asio::awaitable<std::tuple<bool, Expected<int>, Expected<int>, Expected<void>>> {
        // Starts as true, so only a job that really ran off the runtime thread can turn it false.
        bool on_runtime = true;
        auto got = co_await spawn_blocking([&] {
          on_runtime = rt_.is_runtime_thread();
          return 7;
        });
        auto thrown = co_await spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
        auto empty = co_await spawn_blocking([] {});
        co_return std::make_tuple(on_runtime, got, thrown, empty);
      }());
  EXPECT_FALSE(ran_on_runtime);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 7);
  ASSERT_FALSE(failure.has_value());
  // The error is a fixed text; the exception's own "disk gone" is not passed on.
  EXPECT_EQ(failure.error(), "job failed");
  EXPECT_TRUE(nothing.has_value());
}

// The job blocks until the test releases it, long after its awaiting task
// was aborted: the await must end at once, and the job must still be able to
// finish with its captures alive.
TEST_F(RuntimeTest, AbortingATaskThatAwaitsABlockingJobEndsTheAwaitAtOnce) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto job_done = std::make_shared<std::promise<int>>();
  auto job_result = job_done->get_future();
  std::promise<std::string> awaited;

  // Named, so that its captures outlive the task that runs its body.
  auto body = [&]() -> asio::awaitable<void> {
    // Named: g++ 12 destroys a capturing lambda written inside a co_await
    // expression twice.
    auto job = [released, job_done, data = std::make_shared<int>(5)] {
      released.wait();
      job_done->set_value(*data);
      return *data;
    };
    auto r = co_await spawn_blocking(std::move(job));
    awaited.set_value(r ? "value" : r.error());
  };
  auto handle = spawn(rt_.executor(), body());
  // The body must be suspended in spawn_blocking() before the abort. A task aborted before its
  // first step never runs its body, and awaited would stay unset.
  run(settle());
  handle.abort();
  EXPECT_EQ(run(handle.join()), TaskOutcome::aborted);
  EXPECT_EQ(awaited.get_future().get(), "job failed");
  // Released only now, so the join and the awaited result above cannot have waited for the job.
  // The 5 read next comes from the data the job owns itself.
  release.set_value();
  EXPECT_EQ(job_result.get(), 5);
}

TEST_F(RuntimeTest, SleepIsCancelledByATimeOutRace) {
  auto winner = run([]() -> asio::awaitable<std::size_t> {
    auto r = co_await (sleep(std::chrono::hours(1)) || sleep(1ms));
    co_return r.index();
  }());
  EXPECT_EQ(winner, 1u);
}

}  // namespace
}  // namespace pallacor::runtime::testing
