/*
 * Checks that an exit request is held back while the VPN clean-up runs, which lines it logs, and
 * when the clean-up is skipped or cut short. The test thread makes requests through the recording
 * application, whose exit handler passes them to an ExitHandler working on the fixture's own
 * io_context thread. Scripted steps stand in for the service, and the captured "[exit]" lines tell
 * what the clean-up did. Limits run on a manual clock or last an hour, so no test waits one out in
 * real time.
 */
#include "app/exit_handling.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "lib/log_capture.h"
#include "testkit/recording_app.h"

namespace pallacor::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

enum class Step { Succeeds, NothingToDo, Fails, Hangs };

// The captures live in the closure, not in the coroutine frame, so the returned step must stay
// alive until its coroutine has ended. `error` matters only for Step::Fails.
ExitStep fake_step(Step behaviour, std::string error) {
  return [behaviour, error]() -> asio::awaitable<Expected<StepOutcome>> {
    if (behaviour == Step::Fails) co_return unexpected(error);
    if (behaviour == Step::NothingToDo) co_return StepOutcome::nothing_to_do;
    if (behaviour == Step::Hangs) {
      // A service that never answers and ignores cancellation.
      asio::steady_timer never(co_await asio::this_coro::executor, 1h);
      // Receives the error of an aborted wait, which would otherwise be thrown out of the
      // co_await.
      boost::system::error_code ec;
      while (true) co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return StepOutcome::done;
  };
}

// A runtime thread, the recording application and the handler wired as the
// event loop wires them.
struct ExitFixture {
  asio::io_context io;
  // Without this guard io.run() would return at once, as nothing is posted yet. It must be
  // declared before `runtime`, because members are built in order and the thread starts running
  // with its own initializer.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runtime{[this] { io.run(); }};
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  // Atomic because the test thread sets it while the handler may read it from another thread.
  std::atomic<bool> updater_flag{false};
  std::unique_ptr<ExitHandler> handler;

  ExitFixture(Step release, Step disconnect, ExitLimits limits, Step flush = Step::Succeeds) {
    // The steps lambda copies the behaviours: the constructor's parameters are gone by the time
    // the handler asks for the steps.
    handler = std::make_unique<ExitHandler>(
        io.get_executor(),
        [=](AppHandle&) {
          return ExitCleanupSteps{fake_step(release, "lease refused"),
                                  fake_step(disconnect, "vpn.disconnect_failed: busy"), fake_step(flush, "no client")};
        },
        [this] { return updater_flag.load(); }, limits);
    app->set_exit_handler([this](ExitRequest& r) { handler->on_exit_requested(app, r); });
  }
  // The work guard and a hanging step would both keep io.run() going, so the context is stopped
  // before the join. Joining here, before members are destroyed, keeps the handler and the
  // application alive for as long as the thread can touch them.
  ~ExitFixture() {
    io.stop();
    runtime.join();
  }
};

// Keeps the logging order and drops other messages, so unrelated logging does not disturb the
// exact comparisons.
std::vector<std::string> exit_lines(const log::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.message.starts_with("[exit]")) lines.push_back(r.message);
  return lines;
}

// Runs a fresh fixture per case and compares the whole list of lines. Failures and timeouts must
// not change the exit code: with all three steps failing, a request for 3 still ends with 3.
TEST(ExitHandling, CleanupOutcomesAndTheirLines) {
  struct Case {
    const char* what;
    // The fixture's constructor takes `flush` last, after the limits, not in this order.
    Step release, disconnect, flush;
    int code;
    // The limits the clean-up waits out, in order: the test moves the clock
    // by each once the clean-up waits on it.
    std::vector<std::chrono::milliseconds> limits_reached;
    std::vector<std::string> lines;
  };
  const ExitLimits limits;  // the product's: 2 s, 8 s and 500 ms
  const Case cases[] = {
      {"a lease and a tunnel",
       Step::Succeeds,
       Step::Succeeds,
       Step::Succeeds,
       0,
       {},
       {"[exit] Cleaning up VPN before app shutdown", "[exit] lease released cleanly",
        "[exit] VPN cleanly disconnected", "[exit] Cleanup complete, exiting with code 0"}},
      // Only what happened is logged.
      {"nothing to clean up",
       Step::NothingToDo,
       Step::NothingToDo,
       Step::NothingToDo,
       0,
       {},
       {"[exit] Cleaning up VPN before app shutdown", "[exit] Cleanup complete, exiting with code 0"}},
      {"service refuses both",
       Step::Fails,
       Step::Fails,
       Step::Fails,
       3,
       {},
       {"[exit] Cleaning up VPN before app shutdown", "[exit] release-lease failed: lease refused \u2014 proceeding",
        "[exit] VPN disconnect returned error: vpn.disconnect_failed: busy \u2014 continuing exit",
        "[exit] writing the count of dropped service events failed: no client \u2014 proceeding",
        "[exit] Cleanup complete, exiting with code 3"}},
      {"service does not answer",
       Step::Hangs,
       Step::Hangs,
       Step::Hangs,
       0,
       {limits.release_lease, limits.disconnect, limits.flush_dropped_events},
       {"[exit] Cleaning up VPN before app shutdown", "[exit] release-lease timed out after 2s \u2014 proceeding",
        "[exit] VPN disconnect timed out after 8s \u2014 continuing exit",
        "[exit] writing the count of dropped service events timed out after 500ms \u2014 proceeding",
        "[exit] Cleanup complete, exiting with code 0"}},
      {"release hangs, disconnect still runs",
       Step::Hangs,
       Step::Succeeds,
       Step::Succeeds,
       4,
       {limits.release_lease},
       {"[exit] Cleaning up VPN before app shutdown", "[exit] release-lease timed out after 2s \u2014 proceeding",
        "[exit] VPN cleanly disconnected", "[exit] Cleanup complete, exiting with code 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture and the clock are declared before the fixture, so they outlive it and its
    // thread, which may still log or wait on the clock.
    log::LogCapture capture;
    runtime::ManualTimerClock clock;
    ExitLimits on_clock = limits;
    on_clock.clock = &clock;
    ExitFixture f(c.release, c.disconnect, on_clock, c.flush);
    f.app->request_exit(c.code);
    // Only a release that hangs keeps the clean-up from ending (and the
    // exit from coming) before this check, however fast the machine runs.
    if (c.release == Step::Hangs) {
      EXPECT_TRUE(f.app->exits().empty()) << "the first request is held back";
    }
    for (auto limit : c.limits_reached) {
      // Time moved before the clean-up waits might not count towards its next limit. When all
      // three steps hang, the clock moves 2 s, then 8 s, then 500 ms, one limit per round.
      ASSERT_TRUE(clock.wait_for_waiting(1));
      clock.advance(limit);
    }
    EXPECT_EQ(f.app->wait_for_exit(10s), c.code);
    // Read after the exit has come, so the closing "Cleanup complete" line has to be logged before
    // the clean-up asks for the exit.
    EXPECT_EQ(exit_lines(capture), c.lines);
    EXPECT_EQ(f.app->exit_requests(), (std::vector<int>{c.code, c.code})) << "the clean-up asks again";
  }
}

// Whole seconds are written in seconds, anything else in milliseconds: 2000 gives "2s", but 2500
// stays "2500ms" rather than a fraction.
TEST(ExitHandling, LinesSayTheLimitsInForce) {
  EXPECT_EQ(describe_limit(2000ms), "2s");
  EXPECT_EQ(describe_limit(30'000ms), "30s");
  EXPECT_EQ(describe_limit(750ms), "750ms");
  EXPECT_EQ(describe_limit(2500ms), "2500ms");
}

// With hanging steps and hour-long limits the clean-up cannot finish by itself, so the exit with 7
// can come only from the second request. It is checked without waiting, so it must be recorded by
// the time request_exit returns.
TEST(ExitHandling, SecondRequestDuringCleanupEndsAtOnceWithItsCode) {
  log::LogCapture capture;
  ExitFixture f(Step::Hangs, Step::Hangs, ExitLimits{1h, 1h});
  f.app->request_exit(5);
  f.app->request_exit(7);
  EXPECT_EQ(f.app->exits(), std::vector<int>{7});
  for (const auto& line : exit_lines(capture)) EXPECT_FALSE(line.starts_with("[exit] Cleanup complete"));
}

// The flag is set after the handler is built, so it has to be asked at the time of the request.
// The single expected line also shows that the clean-up never announced itself.
TEST(ExitHandling, UpdaterExitSkipsCleanup) {
  log::LogCapture capture;
  ExitFixture f(Step::Hangs, Step::Hangs, ExitLimits{1h, 1h});
  f.updater_flag = true;
  f.app->request_exit(0);
  EXPECT_EQ(f.app->exits(), std::vector<int>{0});
  EXPECT_EQ(exit_lines(capture),
            std::vector<std::string>{"[exit] updater-triggered exit requested \u2014 skipping VPN cleanup"});
}

}  // namespace
}  // namespace pallacor::app
