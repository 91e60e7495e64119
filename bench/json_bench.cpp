// The strict JSON reader against plain nlohmann parsing of the same text
// (the baseline): the price of positions, kinds and the duplicate check.
#include <benchmark/benchmark.h>

#include <string>

#include "util/json.h"
#include "util/json_reader.h"
#include "measure_against.h"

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

using pallacor::bench::measure_against;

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
