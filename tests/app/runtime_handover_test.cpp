// The event-loop thread hands work that needs a runtime lock to the runtime
// and hears back through the loop, so it never waits for a task that may be
// waiting for the loop.
#include "lib/runtime_handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/web_auth_install.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/task_handle.h"
#include "testkit/recording_app.h"
#include "vpn/vpn_manager.h"

namespace pallacor::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct HandoverTest : ::testing::Test {
  HandoverTest() { runtime.start(); }

  // Runs the event loop (this thread) until `done` has been told.
  void run_loop_until_told(const std::optional<bool>& done) {
    while (!done) ASSERT_GT(app->run_posted_for(10s), 0u) << "nothing came back to the event loop";
  }

  runtime::Runtime runtime;
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
};

// Takes the manager's lock, then waits under it for a call it handed to the
// event loop, as a task that opens a window while holding the lock does.
asio::awaitable<void> hold_lock_until_the_loop_answers(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                       std::shared_ptr<testkit::RecordingApp> app,
                                                       std::promise<void>* lock_held) {
  auto guard = co_await vpn->mutex.lock();
  auto [answered_tx, answered_rx] = runtime::oneshot<bool>();
  app->post([tx = std::make_shared<runtime::OneshotSender<bool>>(std::move(answered_tx))] { tx->send(true); });
  lock_held->set_value();
  co_await answered_rx.receive();
}

TEST_F(HandoverTest, EventLoopInstallsTheSignInHandlerWhileTheLockHolderWaitsForTheLoop) {
  auto vpn = vpn::vpn_manager_new();
  std::promise<void> lock_held;
  runtime::spawn(runtime.executor(), hold_lock_until_the_loop_answers(vpn, app, &lock_held));
  lock_held.get_future().wait();

  // Returns at once although the lock is held by a task that waits for this
  // very thread: a blocking wait for the lock here would never end.
  std::optional<bool> installed;
  auto handler = std::make_shared<const std::function<Expected<void>(const std::string&)>>(
      [](const std::string&) { return Expected<void>{}; });
  hand_to_runtime(app, runtime.executor(), install_web_auth_handler(vpn, handler),
                  [&installed](bool completed) { installed = completed; });

  // The loop runs on: first the holder's call, which lets it release the
  // lock, then the report that the handler is in place.
  run_loop_until_told(installed);
  EXPECT_TRUE(*installed);
  EXPECT_EQ(
      runtime.block_on([](std::shared_ptr<vpn::SharedVpnManager> manager) -> asio::awaitable<vpn::WebAuthHandler> {
        auto guard = co_await manager->mutex.lock();
        co_return manager->value.web_auth_handler();
      }(vpn)),
      handler);
}

TEST_F(HandoverTest, WorkThatFailsOrNeverRunsIsReportedAsNotCompleted) {
  std::optional<bool> failed;
  hand_to_runtime(
      app, runtime.executor(),
      []() -> asio::awaitable<void> {
        throw std::runtime_error("refused");
        co_return;
      }(),
      [&failed](bool completed) { failed = completed; });
  run_loop_until_told(failed);
  EXPECT_FALSE(*failed);

  // The runtime stops before the work gets its turn: the loop still hears.
  std::optional<bool> dropped;
  {
    runtime::Runtime never_started;
    hand_to_runtime(
        app, never_started.executor(), []() -> asio::awaitable<void> { co_return; }(),
        [&dropped](bool completed) { dropped = completed; });
  }
  run_loop_until_told(dropped);
  EXPECT_FALSE(*dropped);
}

}  // namespace
}  // namespace pallacor::app
