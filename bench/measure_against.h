// Benchmarks report their subject's time against a baseline measured beside
// it in the same run, so figures from different machines compare as ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace pallacor::bench {

// Times `subject` per iteration and, right before it each time, `baseline`
// on the same input, so load on the machine weighs on both alike; reports the
// subject's time and, as the counter `ratio_name`, its ratio to the
// baseline's.
template <class Baseline, class Subject>
void measure_against(benchmark::State& state, Baseline&& baseline, Subject&& subject,
                     const char* ratio_name = "x_baseline") {
  using Clock = std::chrono::steady_clock;
  Clock::duration baseline_total{};
  Clock::duration subject_total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    baseline();
    const auto t1 = Clock::now();
    subject();
    const auto t2 = Clock::now();
    baseline_total += t1 - t0;
    subject_total += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  if (baseline_total.count() > 0) {
    state.counters[ratio_name] =
        std::chrono::duration<double>(subject_total).count() / std::chrono::duration<double>(baseline_total).count();
  }
}

}  // namespace pallacor::bench
