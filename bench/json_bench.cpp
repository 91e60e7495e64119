// The strict JSON reader against plain nlohmann parsing of the same text
// (the baseline): the price of positions, kinds and the duplicate check.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "util/json.h"
#include "util/json_reader.h"

namespace {

using pallacor::util::JsonValue;

// A device list answer of the size the gateway sends, written with indents.
const std::string& sample() {
  static const std::string text = [] {
    JsonValue devices = JsonValue::array();
    for (int i = 0; i < 50; ++i) {
      devices.push_back({{"slug", "dev" + std::to_string(i)},
                         {"name", "Laptop B\u00fcro " + std::to_string(i)},
                         {"platform", "windows"},
                         {"key_protection", i % 2 ? "tpm" : "software"},
                         {"warning", false},
                         {"first_seen", "2026-01-02T03:04:05.678Z"},
                         {"last_seen", "2026-02-03T04:05:06.789Z"},
                         {"current", i == 0},
                         {"allowed", true}});
    }
    return JsonValue{{"devices", devices}, {"limit", 100}, {"allowlist_active", false}}.dump(2);
  }();
  return text;
}

// Times `subject` per iteration and, right before it each time, `baseline`
// on the same input, so load on the machine weighs on both alike; reports the
// subject's time and, as "x_baseline", its ratio to the baseline's.
template <class Baseline, class Subject>
void measure_against(benchmark::State& state, Baseline&& baseline, Subject&& subject) {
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
  state.counters["x_baseline"] = std::chrono::duration<double>(subject_total).count() /
                                 std::chrono::duration<double>(baseline_total).count();
}

void baseline_parse() { benchmark::DoNotOptimize(JsonValue::parse(sample())); }

void BM_StrictTree(benchmark::State& state) {
  measure_against(state, baseline_parse, [] { benchmark::DoNotOptimize(pallacor::util::read_json_tree(sample())); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_StrictTree)->UseManualTime();

void BM_StrictValue(benchmark::State& state) {
  measure_against(state, baseline_parse, [] { benchmark::DoNotOptimize(pallacor::util::read_json_value(sample())); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample().size()));
}
BENCHMARK(BM_StrictValue)->UseManualTime();

}  // namespace
