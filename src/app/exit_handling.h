// Exit handling: the client must not leave the VPN service holding a lease
// or a tunnel of a process that is gone. The first exit request is held back
// while a clean-up task releases the service lease and disconnects the VPN,
// each within a time limit; then the exit goes ahead with the code that was
// asked for. A further request during the clean-up ends the process at once
// with its own code. An exit the updater asks for after the VPN service took
// an installer skips the clean-up.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/app_handle.h"
#include "runtime/timer_clock.h"
#include "util/expected.h"
#include "app/floor_names.h"

namespace pallacor::app {

// What a clean-up step did: only what happened is logged, so a step that
// found nothing to do (no lease held, no tunnel to end) leaves no line, and
// a disconnect the service took but never confirmed is not called clean.
enum class StepOutcome { done, nothing_to_do, unconfirmed };
using ExitStep = std::function<boost::asio::awaitable<Expected<StepOutcome>>()>;

// The VPN steps of the clean-up. Each includes the wait for the VPN
// manager's lock, so its limit covers that wait too.
struct ExitCleanupSteps {
  ExitStep release_lease;
  ExitStep request_disconnect;
  // Writes the count of the service events that the pipe client dropped and
  // has not written yet, which the exit would otherwise lose.
  ExitStep flush_dropped_events;
};

struct ExitLimits {
  std::chrono::milliseconds release_lease{2000};
  std::chrono::milliseconds disconnect{8000};
  // What the limits are measured on; tests pass a manual clock and move it.
  const runtime::TimerClock* clock = &runtime::system_timer_clock();
  // A local log line: only a manager's lock held by a step abandoned at its
  // limit can hold it up, and that must not delay the exit much further.
  std::chrono::milliseconds flush_dropped_events{500};
};

// A limit as the log lines say it: "2s", or "750ms" when not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

// Builds the VPN steps from the application's managed state.
using ExitStepsFor = std::function<ExitCleanupSteps(lib::AppHandle& app)>;

// The steps on the registered VPN manager: its `release_lease` (nothing to
// do without a lease), `request_disconnect` (nothing to do while the
// manager reads disconnected; done once the service reports the tunnel
// down) and its pipe client's count of dropped events.
ExitCleanupSteps vpn_exit_steps(lib::AppHandle& app);

// Fetches the VPN steps, releases the lease, disconnects, then writes the
// pending count of dropped service events, each abandoned at its limit;
// every outcome is logged and none stops the exit.
// Ends by requesting the exit with `code`.
boost::asio::awaitable<void> exit_cleanup(std::shared_ptr<AppHandle> app, int code, ExitStepsFor steps_for,
                                          ExitLimits limits);

class ExitHandler {
 public:
  // `executor`: where the clean-up task runs (the asynchronous runtime).
  // `steps_for`: builds the VPN steps from the application's managed state.
  // `updater_exit_requested`: reads the updater's flag.
  ExitHandler(boost::asio::any_io_executor executor, ExitStepsFor steps_for,
              std::function<bool()> updater_exit_requested, ExitLimits limits = {});

  // The run-event handler for exit requests; runs on the event-loop thread.
  void on_exit_requested(const std::shared_ptr<AppHandle>& app, ExitRequest& request);

 private:
  boost::asio::any_io_executor executor_;
  ExitStepsFor steps_for_;
  std::function<bool()> updater_exit_requested_;
  ExitLimits limits_;
  std::atomic<bool> cleanup_started_{false};
};

}  // namespace pallacor::app
