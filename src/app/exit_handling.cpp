#include "app/exit_handling.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "lib/log.h"
#include "runtime/oneshot.h"
#include "vpn/disconnect_vpn.h"
#include "vpn/vpn_manager.h"

namespace pallacor::app {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

const std::shared_ptr<spdlog::logger>& root_log() {
  static const auto logger = log::target(log::kRoot);
  return logger;
}

// Runs `step` as a task of its own and waits for it at most `limit` on
// `clock`. At the limit the step is abandoned, not cancelled: a step stuck in
// a wait that ignores cancellation must not hold up the exit.
// nullopt: limit reached.
asio::awaitable<std::optional<Expected<StepOutcome>>> within_limit(const ExitStep& step,
                                                                   std::chrono::milliseconds limit,
                                                                   const runtime::TimerClock& clock) {
  const auto due = clock.now() + limit;
  auto [done_tx, done_rx] = runtime::oneshot<Expected<StepOutcome>>();
  auto report = [tx = std::move(done_tx)](std::exception_ptr error, Expected<StepOutcome> result) mutable {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        result = unexpected(std::string(e.what()));
      } catch (...) {
        result = unexpected("unknown failure");
      }
    }
    tx.send(std::move(result));
  };
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, step(), std::move(report));
  // Losing the race only stops the waiting on the result; the step runs on.
  auto outcome = co_await (done_rx.receive() || clock.wait_until(due));
  if (outcome.index() == 1) co_return std::nullopt;
  auto result = std::get<0>(std::move(outcome));
  if (!result) co_return Expected<StepOutcome>(unexpected("step ended without a result"));
  co_return std::move(*result);
}

// The steps take the manager by value: a step abandoned at its limit runs on
// after the clean-up that started it has ended.
asio::awaitable<Expected<StepOutcome>> release_lease_step(std::shared_ptr<vpn::SharedVpnManager> shared) {
  auto released = co_await vpn::release_lease(std::move(shared));
  if (!released) co_return unexpected(std::move(released).error());
  co_return *released ? StepOutcome::done : StepOutcome::nothing_to_do;
}

asio::awaitable<Expected<StepOutcome>> disconnect_step(std::shared_ptr<vpn::SharedVpnManager> shared) {
  std::optional<vpn_ipc::VpnIpcClient> client;
  const runtime::TimerClock* clock = nullptr;
  {
    auto guard = co_await shared->mutex.lock();
    if (shared->value.state() == vpn::VpnState::Disconnected) co_return StepOutcome::nothing_to_do;
    client.emplace(co_await shared->value.ipc_client());
    clock = shared->value.env().timer_clock;
    if (!co_await client->is_pipe_connected()) {
      // Nobody is left to tell or to confirm it.
      (void)co_await shared->value.request_disconnect();
      co_return StepOutcome::unconfirmed;
    }
    auto done = co_await shared->value.request_disconnect();
    if (!done) co_return unexpected(std::move(done).error());
  }
  // Clean only once the service says the tunnel is down; the step's own
  // limit ends a wait for a service that never does.
  const auto unconfirmed = co_await vpn::wait_disconnect_confirmed(*client, *clock);
  co_return unconfirmed ? StepOutcome::unconfirmed : StepOutcome::done;
}

asio::awaitable<Expected<StepOutcome>> flush_dropped_events_step(std::shared_ptr<vpn::SharedVpnManager> shared) {
  std::optional<vpn_ipc::VpnIpcClient> client;
  {
    auto guard = co_await shared->mutex.lock();
    client.emplace(co_await shared->value.ipc_client());
  }
  co_return co_await client->flush_dropped_event_counts() ? StepOutcome::done : StepOutcome::nothing_to_do;
}

}  // namespace

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

asio::awaitable<void> exit_cleanup(std::shared_ptr<AppHandle> app, int code, ExitStepsFor steps_for,
                                   ExitLimits limits) {
  const auto& log = root_log();
  log->info("[exit] Cleaning up VPN before app shutdown");
  const ExitCleanupSteps steps = steps_for(*app);

  const auto released = co_await within_limit(steps.release_lease, limits.release_lease, *limits.clock);
  if (!released)
    log->warn("[exit] release-lease timed out after {} \u2014 proceeding", describe_limit(limits.release_lease));
  else if (!*released)
    log->warn("[exit] release-lease failed: {} \u2014 proceeding", released->error());
  else if (**released == StepOutcome::done)
    log->info("[exit] lease released cleanly");

  const auto disconnected = co_await within_limit(steps.request_disconnect, limits.disconnect, *limits.clock);
  if (!disconnected)
    log->warn("[exit] VPN disconnect timed out after {} \u2014 continuing exit", describe_limit(limits.disconnect));
  else if (!*disconnected)
    log->warn("[exit] VPN disconnect returned error: {} \u2014 continuing exit", disconnected->error());
  else if (**disconnected == StepOutcome::done)
    log->info("[exit] VPN cleanly disconnected");
  else if (**disconnected == StepOutcome::unconfirmed)
    log->warn("[exit] VPN disconnect not confirmed by the service \u2014 continuing exit");

  // The count's own line says what it was; only a step that could not write
  // it is worth a line here.
  const auto flushed = co_await within_limit(steps.flush_dropped_events, limits.flush_dropped_events, *limits.clock);
  if (!flushed)
    log->warn("[exit] writing the count of dropped service events timed out after {} \u2014 proceeding",
              describe_limit(limits.flush_dropped_events));
  else if (!*flushed)
    log->warn("[exit] writing the count of dropped service events failed: {} \u2014 proceeding", flushed->error());

  log->info("[exit] Cleanup complete, exiting with code {}", code);
  app->request_exit(code);
}

ExitHandler::ExitHandler(asio::any_io_executor executor, ExitStepsFor steps_for,
                         std::function<bool()> updater_exit_requested, ExitLimits limits)
    : executor_(std::move(executor)),
      steps_for_(std::move(steps_for)),
      updater_exit_requested_(std::move(updater_exit_requested)),
      limits_(limits) {}

void ExitHandler::on_exit_requested(const std::shared_ptr<AppHandle>& app, ExitRequest& request) {
  if (updater_exit_requested_ && updater_exit_requested_()) {
    root_log()->info("[exit] updater-triggered exit requested \u2014 skipping VPN cleanup");
    return;
  }
  bool expected = false;
  if (!cleanup_started_.compare_exchange_strong(expected, true)) return;  // second request: exit now
  request.prevent_exit();
  asio::co_spawn(executor_, exit_cleanup(app, request.code().value_or(0), steps_for_, limits_), asio::detached);
}

ExitCleanupSteps vpn_exit_steps(lib::AppHandle& app) {
  auto shared = app.state<vpn::SharedVpnManager>();
  return ExitCleanupSteps{
      [shared] { return release_lease_step(shared); },
      [shared] { return disconnect_step(shared); },
      [shared] { return flush_dropped_events_step(shared); },
  };
}

}  // namespace pallacor::app
