// A command's round trip through the dispatcher (name lookup, argument
// taking, a task of its own, the JSON answer) against the same body called
// directly on the same objects (the baseline), both waited for from the
// calling thread: get_state.
#include <benchmark/benchmark.h>

#include <future>

#include "app/headless_app.h"
#include "commands/dispatcher.h"
#include "commands/state/state_commands.h"
#include "measure_against.h"
#include "runtime/runtime.h"

namespace {

using namespace pallacor;

void BM_GetStateThroughDispatcher(benchmark::State& state) {
  runtime::Runtime rt;
  rt.start();
  auto app = std::make_shared<app::HeadlessApp>("bench.pallacor");
  brand::KeycloakConfig keycloak;
  keycloak.url = "https://id.example";
  keycloak.realm = "corp";
  keycloak.client_id = "pallacor";
  auto auth = runtime::make_async_shared<auth::AuthManager>(
      auth::auth_manager_new(keycloak, std::nullopt, rt.blocking_executor()));
  auto vpn = vpn::vpn_manager_new();
  app->states().manage("auth", auth);
  app->states().manage("vpn", vpn);
  auto env = commands::default_command_env(app, rt.executor(), rt.blocking_executor());
  commands::install_dispatcher(env);

  auto direct = [&] {
    auto answer = rt.block_on(commands::state::get_state(auth, vpn, env));
    benchmark::DoNotOptimize(answer);
  };
  auto dispatched = [&] {
    std::promise<std::string> done;
    commands::CommandCall call("get_state", "{}", "main",
                               [&done](bool, std::string json) { done.set_value(std::move(json)); });
    commands::invoke_handler(call);
    auto answer = done.get_future().get();
    benchmark::DoNotOptimize(answer);
  };
  bench::measure_against(state, direct, dispatched);
  rt.stop();
  rt.join();
}
BENCHMARK(BM_GetStateThroughDispatcher)->UseManualTime();

}  // namespace
