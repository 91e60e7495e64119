// The async mutex against std::mutex (the baseline): the price of an
// uncontended lock and release, from a plain thread and from a task.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "runtime/async_mutex.h"

namespace {

namespace asio = boost::asio;
using pallacor::runtime::AsyncMutex;
using Clock = std::chrono::steady_clock;

// Round trips per timed batch: one lock and release is too short to time alone.
constexpr int kBatch = 1000;

std::mutex baseline_mutex;

void baseline_batch() {
  for (int i = 0; i < kBatch; ++i) {
    std::lock_guard lock(baseline_mutex);
    benchmark::ClobberMemory();
  }
}

// Accumulates the baseline's and the subject's time per iteration and reports
// the subject's, with its ratio to the baseline as "x_baseline".
struct Ratio {
  Clock::duration baseline{};
  Clock::duration subject{};
  void report(benchmark::State& state) const {
    state.counters["x_baseline"] =
        std::chrono::duration<double>(subject).count() / std::chrono::duration<double>(baseline).count();
    state.SetItemsProcessed(state.iterations() * kBatch);
  }
};

void BM_AsyncMutexTryLock(benchmark::State& state) {
  AsyncMutex mutex;
  Ratio ratio;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    baseline_batch();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto guard = mutex.try_lock();
      benchmark::DoNotOptimize(guard);
    }
    const auto t2 = Clock::now();
    ratio.baseline += t1 - t0;
    ratio.subject += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  ratio.report(state);
}
BENCHMARK(BM_AsyncMutexTryLock)->UseManualTime();

// lock() awaited by a task on an io_context driven by the benchmark's thread.
void BM_AsyncMutexLockInTask(benchmark::State& state) {
  AsyncMutex mutex;
  Ratio ratio;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          const auto t0 = Clock::now();
          baseline_batch();
          const auto t1 = Clock::now();
          for (int i = 0; i < kBatch; ++i) {
            auto guard = co_await mutex.lock();
            benchmark::DoNotOptimize(guard);
          }
          const auto t2 = Clock::now();
          ratio.baseline += t1 - t0;
          ratio.subject += t2 - t1;
          state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        }
      },
      asio::detached);
  io.run();
  ratio.report(state);
}
BENCHMARK(BM_AsyncMutexLockInTask)->UseManualTime();

}  // namespace
