#include "app/exit_handling.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "lib/log.h"
#include "vpn/vpn_manager.h"

namespace pallacor::app {

namespace asio = boost::asio;

namespace {

const std::shared_ptr<spdlog::logger>& root_log() {
  static const auto logger = log::target(log::kRoot);
  return logger;
}

// Runs `step` as a task of its own and waits for it at most `limit`. At the
// limit the step is abandoned, not cancelled: a step stuck in a wait that
// ignores cancellation must not hold up the exit. nullopt: limit reached.
asio::awaitable<std::optional<Expected<void>>> within_limit(
    const std::function<asio::awaitable<Expected<void>>()>& step, std::chrono::milliseconds limit) {
  struct Race {
    explicit Race(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<Expected<void>> result;
  };
  auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(executor);
  race->timer.expires_after(limit);
  asio::co_spawn(executor, step(), [race](std::exception_ptr error, Expected<void> result) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        result = unexpected(std::string(e.what()));
      } catch (...) {
        result = unexpected("unknown failure");
      }
    }
    race->result = std::move(result);
    race->timer.cancel();
  });
  if (!race->result) {
    boost::system::error_code ec;
    co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return race->result;
}

}  // namespace

asio::awaitable<void> exit_cleanup(std::shared_ptr<AppHandle> app, int code, ExitStepsFor steps_for,
                                   ExitLimits limits) {
  const auto& log = root_log();
  log->info("[exit] Cleaning up VPN before app shutdown");
  const ExitCleanupSteps steps = steps_for(*app);

  const auto released = co_await within_limit(steps.release_lease, limits.release_lease);
  if (!released)
    log->warn("[exit] release-lease timed out after 2s \u2014 proceeding");
  else if (!*released)
    log->warn("[exit] release-lease failed: {} \u2014 proceeding", released->error());
  else
    log->info("[exit] lease released cleanly");

  const auto disconnected = co_await within_limit(steps.request_disconnect, limits.disconnect);
  if (!disconnected)
    log->warn("[exit] VPN disconnect timed out after 8s \u2014 continuing exit");
  else if (!*disconnected)
    log->warn("[exit] VPN disconnect returned error: {} \u2014 continuing exit", disconnected->error());
  else
    log->info("[exit] VPN cleanly disconnected");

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
      [shared] { return vpn::release_lease(shared); },
      [shared] { return vpn::request_disconnect(shared); },
  };
}

}  // namespace pallacor::app
