// A command's round trip through the dispatcher (the call record, the table
// lookup, the answer through the call's reply) against a bare call of the
// same body on the same objects, timed side by side in one run.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/command_call.h"
#include "commands/dispatcher.h"
#include "lib/ui_language.h"
#include "util/json.h"

#include "measure_against.h"

namespace {

using namespace pallacor;

void BM_GetLocaleThroughDispatcher(benchmark::State& state) {
  std::string answer;
  bench::measure_against(
      state,
      [&] {
        answer = util::to_text(util::JsonValue(std::string(lib::ui_language_code(lib::detect_ui_language()))));
        benchmark::DoNotOptimize(answer);
      },
      [&] {
        commands::CommandCall call("get_locale", "{}", "main", [&](bool, std::string json) { answer = std::move(json); });
        benchmark::DoNotOptimize(commands::invoke_handler(call));
        benchmark::DoNotOptimize(answer);
      },
      "x_bare_call");
}
BENCHMARK(BM_GetLocaleThroughDispatcher)->UseManualTime();

}  // namespace
