// The exit clean-up's VPN steps against the VPN service double: the lease
// goes back to the service, a refusal or a silent service never holds up the
// exit, and a live connection is told to disconnect.
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "flow/orchestrator.h"
#include "app/exit_handling.h"
#include "lib/log_capture.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/runtime.h"
#include "runtime/task_handle.h"
#include "runtime/timer_clock.h"
#include "testkit/recording_app.h"
#include "testkit/temp_dir.h"
#include "vpn/vpn_manager.h"
#include "vpn_service_double.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using peers::CommandScript;

// The flows are process-wide: one orchestrator for every test here. A test
// that abandoned a disconnect left the VPN flow at disconnecting; each test
// starts from disconnected.
flow::FlowOrchestrator& flows() {
  static bool ready = [] {
    flow::init(std::make_unique<flow::FlowOrchestrator>(std::make_shared<testkit::RecordingApp>()));
    return true;
  }();
  (void)ready;
  if (!std::holds_alternative<flow::VpnDisconnected>(flow::get().snapshot().vpn))
    flow::get().set_vpn(flow::VpnDisconnected{});
  return flow::get();
}

class VpnExitCleanupTest : public ::testing::Test {
 protected:
  VpnExitCleanupTest() {
    flows();
    runtime_.start();
    vpn_ipc::VpnIpcOptions options;
    options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket_path(), ::getuid());
    options.reply_timeout = 5s;
    options.heartbeat_period = 1h;
    options.process_id = 4242;
    manager_ = vpn_manager_new(options);
    app_->states().manage<SharedVpnManager>("vpn", manager_);
  }
  ~VpnExitCleanupTest() override {
    runtime_.stop();
    runtime_.join();
  }

  std::string socket_path() const { return (dir_.path() / "vpn.sock").string(); }

  // Connects the manager's client; with `lease`, registers a lease too.
  void connect(bool lease, VpnState state = VpnState::Disconnected) {
    auto done = runtime_.block_on([](std::shared_ptr<SharedVpnManager> m, bool with_lease,
                                     VpnState initial) -> boost::asio::awaitable<Expected<void>> {
      auto guard = co_await m->mutex.lock();
      m->value.set_state(initial);
      if (initial != VpnState::Disconnected) flow::get().set_vpn(flow::VpnConnecting{});
      auto client = co_await m->value.ipc_client();
      if (auto c = co_await client.connect_service_pipe(); !c) co_return c;
      if (!with_lease) co_return Expected<void>{};
      auto hello = co_await client.send_hello();
      if (!hello) co_return unexpected(hello.error());
      co_return Expected<void>{};
    }(manager_, lease, state));
    ASSERT_TRUE(done) << done.error();
  }

  // Runs the clean-up to its end; its "[exit]" lines.
  std::vector<std::string> run_exit(app::ExitLimits limits = {}) {
    runtime_.block_on(app::exit_cleanup(app_, 3, app::vpn_exit_steps, limits));
    EXPECT_EQ(app_->exit_requests(), std::vector<int>{3});
    std::vector<std::string> lines;
    for (const auto& r : capture_.records())
      if (r.message.starts_with("[exit]")) lines.push_back(r.message);
    return lines;
  }

  // Runs the clean-up with `limits` on a manual clock and moves that clock
  // to each limit once the clean-up waits on it (all three steps wait for
  // the manager's lock or the service); its "[exit]" lines.
  std::vector<std::string> run_exit_on_clock(app::ExitLimits limits) {
    runtime::ManualTimerClock clock;
    limits.clock = &clock;
    auto done = boost::asio::co_spawn(runtime_.executor(), app::exit_cleanup(app_, 3, app::vpn_exit_steps, limits),
                                      boost::asio::use_future);
    for (auto limit : {limits.release_lease, limits.disconnect, limits.flush_dropped_events}) {
      EXPECT_TRUE(clock.wait_for_waiting(1));
      clock.advance(limit);
    }
    // Bounded only so that a clean-up stuck elsewhere fails here instead of
    // hanging the run.
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(app_->exit_requests(), std::vector<int>{3});
    std::vector<std::string> lines;
    for (const auto& r : capture_.records())
      if (r.message.starts_with("[exit]")) lines.push_back(r.message);
    return lines;
  }

  // Sends `bytes` as the service and waits until the client has read them:
  // the reply to a later request follows them on the pipe.
  void service_sends(const std::string& bytes) {
    service_.send_raw(bytes);
    auto reply =
        runtime_.block_on([](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<vpn_ipc::ServiceReply> {
          std::optional<vpn_ipc::VpnIpcClient> client;
          {
            auto guard = co_await m->mutex.lock();
            client.emplace(co_await m->value.ipc_client());
          }
          co_return co_await client->send_request("get-status");
        }(manager_));
    ASSERT_TRUE(reply.ok);
  }

  std::optional<std::string> lease_held() {
    return runtime_.block_on(
        [](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<std::optional<std::string>> {
          std::optional<vpn_ipc::VpnIpcClient> client;
          {
            auto guard = co_await m->mutex.lock();
            client.emplace(co_await m->value.ipc_client());
          }
          co_return co_await client->current_lease_id();
        }(manager_));
  }

  std::vector<std::string> lease_ids_released() const {
    std::vector<std::string> ids;
    for (const auto& c : service_.received_commands("release-lease")) ids.push_back(c.value("lease_id", ""));
    return ids;
  }

  testkit::TempDir dir_;
  peers::VpnServiceDouble service_{socket_path()};
  runtime::Runtime runtime_;
  std::shared_ptr<testkit::RecordingApp> app_ = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<SharedVpnManager> manager_;
  log::LogCapture capture_;
};

const std::string kStart = "[exit] Cleaning up VPN before app shutdown";
const std::string kReleased = "[exit] lease released cleanly";
const std::string kDisconnected = "[exit] VPN cleanly disconnected";
const std::string kNotConfirmed = "[exit] VPN disconnect not confirmed by the service \u2014 continuing exit";
const std::string kEnd = "[exit] Cleanup complete, exiting with code 3";
const std::string kFlushTimedOut =
    "[exit] writing the count of dropped service events timed out after 500ms \u2014 proceeding";

TEST_F(VpnExitCleanupTest, HeldLeaseIsReleasedAndForgotten) {
  connect(/*lease=*/true);
  // Disconnected already: the service is not asked to disconnect, and no
  // line says it was.
  EXPECT_EQ(run_exit(), (std::vector<std::string>{kStart, kReleased, kEnd}));
  EXPECT_EQ(lease_ids_released(), std::vector<std::string>{"lease-1"});
  EXPECT_TRUE(capture_.contains("[vpn-ipc] lease released: lease-1"));
  EXPECT_EQ(lease_held(), std::nullopt);
  EXPECT_TRUE(service_.received_commands("disconnect").empty());
}

// No lease and no tunnel, neither with the pipe open nor without any
// service: nothing is sent, and the log claims no release or disconnect.
TEST_F(VpnExitCleanupTest, NoLeaseAndNoTunnelMeanNothingIsSentOrClaimed) {
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    if (connected) connect(/*lease=*/false);
    capture_.clear();
    app_ = std::make_shared<testkit::RecordingApp>();
    app_->states().manage<SharedVpnManager>("vpn", manager_);
    EXPECT_EQ(run_exit(), (std::vector<std::string>{kStart, kEnd}));
    EXPECT_TRUE(service_.received_lines().empty());
  }
}

TEST_F(VpnExitCleanupTest, RefusedReleaseIsLoggedAndTheExitGoesOn) {
  struct Case {
    const char* what;
    std::optional<std::string> reason;
    std::string line;
  };
  const Case cases[] = {
      {"with a reason", "lease not found", "[exit] release-lease failed: lease not found \u2014 proceeding"},
      {"without one", std::nullopt, "[exit] release-lease failed: release_lease failed \u2014 proceeding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connect(/*lease=*/true);
    service_.script("release-lease", CommandScript().refuse(c.reason));
    capture_.clear();
    app_ = std::make_shared<testkit::RecordingApp>();
    app_->states().manage<SharedVpnManager>("vpn", manager_);
    EXPECT_EQ(run_exit(), (std::vector<std::string>{kStart, c.line, kEnd}));
    EXPECT_FALSE(capture_.contains("[vpn-ipc] lease released"));
  }
  EXPECT_EQ(lease_ids_released(), (std::vector<std::string>{"lease-1", "lease-2"}));
}

TEST_F(VpnExitCleanupTest, SilentServiceIsAbandonedAtTheLimit) {
  connect(/*lease=*/true, VpnState::Connected);
  service_.script("release-lease", CommandScript().no_answer());
  service_.script("disconnect", CommandScript().no_answer());
  // The abandoned disconnect still holds the manager's lock while it waits
  // for its reply, so the last step gives up at its own limit.
  EXPECT_EQ(run_exit_on_clock({1500ms, 3s}),
            (std::vector<std::string>{kStart, "[exit] release-lease timed out after 1500ms \u2014 proceeding",
                                      "[exit] VPN disconnect timed out after 3s \u2014 continuing exit", kFlushTimedOut,
                                      kEnd}));
  // The limit may pass before the abandoned step's line has even arrived.
  ASSERT_TRUE(service_.wait_for_commands("release-lease", 1));
  EXPECT_EQ(lease_ids_released(), std::vector<std::string>{"lease-1"});
  // The abandoned release does not hold the manager's lock, so the
  // disconnect step reached the service.
  EXPECT_TRUE(service_.wait_for_commands("disconnect", 1));
}

// Sends "connect" under the manager's lock, as the connect sequence does,
// and keeps the lock while the reply is awaited.
boost::asio::awaitable<void> connect_holding_the_lock(std::shared_ptr<SharedVpnManager> m) {
  auto guard = co_await m->mutex.lock();
  auto client = co_await m->value.ipc_client();
  util::JsonValue params = util::JsonValue::object();
  params["config"] = std::string("client\n");
  co_await client.send_request("connect", std::move(params));
}

TEST_F(VpnExitCleanupTest, LimitsCoverTheWaitForTheManagersLock) {
  // A connect holds the manager's lock while the service sits on its
  // "connect": every step waits for that lock inside its limit, so the
  // exit still goes ahead, and nothing reaches the service meanwhile.
  connect(/*lease=*/true, VpnState::Connecting);
  service_.script("connect", CommandScript().no_answer());
  runtime::spawn(runtime_.executor(), connect_holding_the_lock(manager_));
  ASSERT_TRUE(service_.wait_for_commands("connect", 1));

  // Every limit is reached while the lock is held: the clean-up does not
  // wait for the lock beyond them.
  EXPECT_EQ(run_exit_on_clock({2s, 8s}),
            (std::vector<std::string>{kStart, "[exit] release-lease timed out after 2s \u2014 proceeding",
                                      "[exit] VPN disconnect timed out after 8s \u2014 continuing exit", kFlushTimedOut,
                                      kEnd}));
  EXPECT_EQ(app_->exit_requests(), std::vector<int>{3});
  EXPECT_TRUE(service_.received_commands("release-lease").empty());
  EXPECT_TRUE(service_.received_commands("disconnect").empty());
}

TEST_F(VpnExitCleanupTest, LiveConnectionIsToldToDisconnect) {
  struct Case {
    const char* what;
    CommandScript script;
    std::vector<std::string> lines;
    bool mark_kept;
  };
  const Case cases[] = {
      {"accepted", CommandScript(), {kStart, kDisconnected, kEnd}, true},
      {"refused",
       CommandScript().refuse("tunnel busy"),
       {kStart, "[exit] VPN disconnect returned error: vpn.disconnect_failed: tunnel busy \u2014 continuing exit",
        kEnd},
       false},
      {"refused without a reason",
       CommandScript().refuse(),
       {kStart, "[exit] VPN disconnect returned error: vpn.disconnect_failed \u2014 continuing exit", kEnd},
       false},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connect(/*lease=*/false, VpnState::Connected);
    service_.script("disconnect", c.script);
    capture_.clear();
    app_ = std::make_shared<testkit::RecordingApp>();
    app_->states().manage<SharedVpnManager>("vpn", manager_);
    EXPECT_EQ(run_exit(), c.lines);
    EXPECT_EQ(service_.received_commands("disconnect").size(), ++sent);
    // A refusal leaves the tunnel as the service keeps it: never "disconnected".
    EXPECT_EQ(manager_->value.state(), c.mark_kept ? VpnState::Disconnected : VpnState::Connected);
    EXPECT_EQ(manager_->value.disconnect_requested(), c.mark_kept);
    EXPECT_EQ(std::holds_alternative<flow::VpnDisconnected>(flows().snapshot().vpn), c.mark_kept);
    EXPECT_EQ(capture_.contains("[vpn] Service disconnect refused: vpn.disconnect_failed"), !c.mark_kept);
  }
}

// The engine's log lines that a burst still going on at exit cost are
// counted in the log before the process goes, not lost with it.
TEST_F(VpnExitCleanupTest, PendingCountOfDroppedEventsIsWrittenBeforeTheExit) {
  connect(/*lease=*/false);
  vpn_ipc::ServiceEvent log_line;
  log_line.event = "log";
  const std::size_t fit = vpn_ipc::kMaxQueuedLogBytes / vpn_ipc::queued_event_bytes(log_line);
  std::string burst;
  for (std::size_t i = 0; i < fit + 42; ++i) burst += "{\"event\":\"log\"}\n";
  // Nobody reads the events: the queue stays full, the burst never ends.
  service_sends(burst);
  EXPECT_FALSE(capture_.contains("[vpn-ipc] Dropped"));

  // On the real clock: a limit no busy machine reaches, since what is
  // checked here is the line, not the limit.
  app::ExitLimits limits;
  limits.flush_dropped_events = std::chrono::seconds(60);
  EXPECT_EQ(run_exit(limits), (std::vector<std::string>{kStart, kEnd}));
  std::vector<std::string> last;
  for (const auto& r : capture_.records())
    if (r.message.starts_with("[vpn-ipc] Dropped") || r.message == kEnd) last.push_back(r.message);
  EXPECT_EQ(last, (std::vector<std::string>{
                      "[vpn-ipc] Dropped 42 service events (42 log): they came faster than they were read", kEnd}));
}

// Without a pipe nothing can be told or confirm it: the client ends
// disconnected, but the exit does not call that clean.
TEST_F(VpnExitCleanupTest, ConnectedStateWithoutPipeEndsDisconnectedWithoutSending) {
  runtime_.block_on([](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<void> {
    auto guard = co_await m->mutex.lock();
    m->value.set_state(VpnState::Reconnecting);
  }(manager_));
  EXPECT_EQ(run_exit(), (std::vector<std::string>{kStart, kNotConfirmed, kEnd}));
  EXPECT_EQ(manager_->value.state(), VpnState::Disconnected);
  EXPECT_TRUE(service_.received_lines().empty());
}

// A service that takes "disconnect" and never reports the tunnel down: the
// step's limit ends the wait, and nothing is called clean.
TEST_F(VpnExitCleanupTest, DisconnectTheServiceNeverConfirmsIsNotCalledClean) {
  connect(/*lease=*/false, VpnState::Connected);
  service_.set_stay_disconnecting(true);
  runtime::ManualTimerClock clock;
  app::ExitLimits limits;
  limits.clock = &clock;
  auto done = boost::asio::co_spawn(runtime_.executor(), app::exit_cleanup(app_, 3, app::vpn_exit_steps, limits),
                                    boost::asio::use_future);
  // The service took "disconnect" and answers every poll with its state.
  while (service_.received_commands("get-status").size() < 2) std::this_thread::yield();
  clock.advance(limits.disconnect);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  std::vector<std::string> lines;
  for (const auto& r : capture_.records())
    if (r.message.starts_with("[exit]")) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{kStart, "[exit] VPN disconnect timed out after 8s \u2014 continuing exit",
                                             kEnd}));
  EXPECT_EQ(service_.received_commands("disconnect").size(), 1u);
}

}  // namespace
}  // namespace pallacor::vpn
