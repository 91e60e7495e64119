// The link-telemetry task on a manual clock: packet ages move the VPN flow,
// the uplink notification interrupts at once, the session is asked only
// while the gateway has it, and telemetry goes out on the fifth tick.
#include "vpn/link_telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "flow/orchestrator.h"
#include "lib/connection_log.h"
#include "lib/log_capture.h"
#include "runtime/runtime.h"
#include "runtime/task_handle.h"
#include "testkit/recording_app.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

// The static's lambda runs once per process, so all tests here share one orchestrator and its VPN
// flow. The fixture's constructor therefore has to bring that flow back to a known state.
flow::FlowOrchestrator& flows() {
  static bool ready = [] {
    flow::init(std::make_unique<flow::FlowOrchestrator>(std::make_shared<testkit::RecordingApp>()));
    return true;
  }();
  (void)ready;
  return flow::get();
}

// What the fake ports answer and what they were asked.
struct World {
  // Taken by the port coroutines, which run on the runtime, and by the test when it changes an
  // answer while the task is alive.
  std::mutex mutex;
  bool connected = true;
  std::deque<std::optional<std::int64_t>> packet_ages;  // one per get-stats; empty: a failed request
  int stats_calls = 0;
  int session_calls = 0;
  Expected<ccd::Session> session = ccd::Session{"8.8.8.8"};
  std::string gw4 = "10.8.0.1";
};

class LinkTelemetryTest : public ::testing::Test {
 protected:
  // Walks the shared flow through disconnected and connecting to connected, so a test does not
  // depend on the state the last one left behind. A test that wants the task to see no connection
  // changes World::connected instead.
  LinkTelemetryTest() {
    flows();
    flow::get().set_vpn(flow::VpnDisconnected{});
    flow::get().set_vpn(flow::VpnConnecting{});
    flow::get().set_vpn(flow::VpnConnected{1000, "gw.example", "10.8.0.2", "10.8.0.1"});
    runtime_.start();
  }
  // The order matters: dropping the sender tells the task to end, the join then waits for it while
  // the runtime can still run it, and only then is the runtime stopped. Joining first would wait
  // for a task that nobody has told to stop.
  ~LinkTelemetryTest() override {
    stop_sender_.reset();
    if (task_) runtime_.block_on(task_->join());
    runtime_.stop();
    runtime_.join();
  }

  // Builds the ports over the fake world and spawns the task. Answers the task must see from its
  // very first step have to be set in world_ before this call. On return the task is waiting for
  // its first tick.
  void start() {
    LinkTelemetryPorts ports;
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame,
    // so the ports must stay alive while a call runs; they are moved into the task for that. The
    // shared pointer keeps the world alive with them.
    ports.connected = [w = world_]() -> asio::awaitable<bool> {
      std::lock_guard lock(w->mutex);
      co_return w->connected;
    };
    // The manager's part, played by the flow itself: the flow's own
    // conditional steps are what the manager's link state derives.
    ports.interrupted = [](std::int64_t at) -> asio::awaitable<bool> { co_return flow::get().vpn_interrupted(at); };
    ports.restored = [](std::int64_t now) -> asio::awaitable<bool> { co_return flow::get().vpn_restored(now); };
    ports.stats = [w = world_]() -> asio::awaitable<std::optional<vpn_ipc::VpnStats>> {
      std::lock_guard lock(w->mutex);
      ++w->stats_calls;
      // Each call uses up one age. Ticks beyond the end of the list count as failed requests, so a
      // test that sets no ages never moves the link by packets.
      if (w->packet_ages.empty()) co_return std::nullopt;
      auto age = w->packet_ages.front();
      w->packet_ages.pop_front();
      if (!age) co_return std::nullopt;
      vpn_ipc::VpnStats stats;
      stats.lastPacketReceived = *age;
      co_return stats;
    };
    ports.connection_info = [w = world_]() -> asio::awaitable<std::optional<vpn_ipc::VpnConnInfo>> {
      std::lock_guard lock(w->mutex);
      vpn_ipc::VpnConnInfo info;
      info.defined = true;
      info.gw4 = w->gw4;
      co_return info;
    };
    ports.session = [w = world_]() -> asio::awaitable<Expected<ccd::Session>> {
      std::lock_guard lock(w->mutex);
      ++w->session_calls;
      co_return w->session;
    };
    ports.ping = [](std::string) -> asio::awaitable<std::optional<std::uint32_t>> { co_return 12u; };
    ports.wan_ip = wan_ip_;
    ports.telemetry = telemetry_;
    ports.watch = watch_;
    ports.app = app_.get();
    ports.timer = &timer_;
    ports.clock = &clock_;
    // The fixture keeps the sending half, because dropping it is what ends the task.
    auto [tx, rx] = runtime::oneshot<TelemetryStop>();
    stop_sender_.emplace(std::move(tx));
    task_.emplace(runtime::spawn(runtime_.executor(), link_telemetry_task(std::move(ports), std::move(rx))));
    settle();
  }

  // Waits until the task is back on the clock: its one tick wait pending.
  void settle() {
    // Waits on the clock's own notice of the task's wait (a slow, busy or
    // instrumented machine takes as long as it needs, up to the clock's
    // bound), then one round trip through the runtime orders us after the
    // rest of the task's step.
    for (int i = 0; i < 2; ++i) {
      if (!timer_.wait_for_waiting(1, std::chrono::seconds(60))) break;
      runtime_.block_on([]() -> asio::awaitable<void> { co_return; }());
      // The wait seen before the round trip may have been one the task was just leaving. If it is
      // no longer waiting now, the loop gives it one more round before the test fails.
      if (timer_.waiting() == 1) return;
    }
    FAIL() << "the task did not go back to waiting";
  }
  // Settles after each single step, so n ticks are n separate passes of the task, and counters and
  // flow states can be read as soon as this returns.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      timer_.advance(kTelemetryTick);
      clock_.advance(kTelemetryTick);
      settle();
    }
  }
  // Replaces what is left of the earlier list; it does not append to it.
  void ages(std::initializer_list<std::optional<std::int64_t>> list) {
    std::lock_guard lock(world_->mutex);
    world_->packet_ages.assign(list);
  }
  std::string vpn_state() { return std::string(flow::state_name(flow::get().snapshot().vpn)); }
  std::vector<std::string> link_lines() {
    std::vector<std::string> lines;
    for (const auto& r : capture_.records())
      if (r.message.starts_with("[vpn]") || r.message.starts_with("[wan]")) lines.push_back(r.message);
    return lines;
  }

  // Members are destroyed in reverse order. Standing before the runtime, the capture outlives it
  // and still takes the lines the task logs on its way out.
  log::LogCapture capture_;
  runtime::Runtime runtime_;
  // The timer wakes the task and the clock below tells it the time. They are separate objects, so
  // tick() has to move both by the same amount.
  runtime::ManualTimerClock timer_;
  util::FakeClock clock_;
  // A fresh recorder for each test, apart from the one inside flows(), so telemetry events of
  // other tests are not counted.
  std::shared_ptr<testkit::RecordingApp> app_ = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<World> world_ = std::make_shared<World>();
  std::shared_ptr<runtime::AsyncShared<std::string>> wan_ip_ = runtime::make_async_shared<std::string>("8.8.8.8");
  std::shared_ptr<runtime::AsyncShared<flow::NetworkTelemetry>> telemetry_ =
      runtime::make_async_shared<flow::NetworkTelemetry>();
  std::shared_ptr<net_watch::NetWatchState> watch_ = std::make_shared<net_watch::NetWatchState>(true);
  std::optional<runtime::OneshotSender<TelemetryStop>> stop_sender_;
  std::optional<runtime::TaskHandle> task_;
};

TEST_F(LinkTelemetryTest, PacketLimitInterruptsOnceAndFreshPacketsRestoreOnce) {
  start();
  // Ages come in units of 1/1024 s: 20481 is 20,000 ms after rounding down and keeps the link,
  // 20482 is 20,001 ms and interrupts it, 30000 finds it already interrupted, and 100 is 97 ms and
  // restores it.
  ages({20481, 20482, 30000, 100});
  tick();
  EXPECT_EQ(vpn_state(), "connected") << "20,000 ms is not enough";
  tick(2);
  EXPECT_EQ(vpn_state(), "interrupted");
  tick();
  EXPECT_EQ(vpn_state(), "connected");
  EXPECT_EQ(link_lines(), (std::vector<std::string>{"[vpn] No packets for 20000 ms — link interrupted",
                                                    "[vpn] Packets flow again — link restored"}));
  std::vector<std::string> link_events;
  for (const auto& e : lib::connection_log().events())
    if (e.kind == "link") link_events.push_back(e.detail);
  ASSERT_GE(link_events.size(), 2u);
  // The log can hold link events from earlier tests, so only the last two are compared.
  EXPECT_EQ(std::vector<std::string>(link_events.end() - 2, link_events.end()),
            (std::vector<std::string>{"interrupted, last packet 20001 ms ago", "restored"}));
}

TEST_F(LinkTelemetryTest, UplinkGoneInterruptsAtOnce) {
  start();
  watch_->uplink = false;
  // The flag is changed first, so that the woken task reads the new value. No clock is moved in
  // this test, which shows that the interruption does not wait for a tick.
  watch_->changed.notify_waiters();
  settle();
  EXPECT_EQ(vpn_state(), "interrupted");
  EXPECT_EQ(link_lines(), std::vector<std::string>{"[vpn] Uplink gone — link interrupted"});
}

TEST_F(LinkTelemetryTest, TicksWhileNotConnectedDoNothing) {
  {
    std::lock_guard lock(world_->mutex);
    world_->connected = false;
  }
  start();
  // Ten ticks include two fifth ticks, so the telemetry and session steps had their chance to run
  // as well.
  tick(10);
  EXPECT_EQ(world_->stats_calls, 0);
  EXPECT_EQ(world_->session_calls, 0);
  EXPECT_TRUE(app_->events_named(flow::kTelemetryEvent).empty());
}

TEST_F(LinkTelemetryTest, GatewayWithoutSessionCallIsAskedOnceAndTelemetryStillGoesOut) {
  {
    std::lock_guard lock(world_->mutex);
    world_->session = unexpected("ccd.session_not_supported");
  }
  start();
  tick(30);  // six fifth ticks
  // An ordinary unusable answer would be asked for again at tick 20. A single call after 30 ticks
  // shows that this error ends the asking for good.
  EXPECT_EQ(world_->session_calls, 1);
  EXPECT_EQ(link_lines(),
            (std::vector<std::string>{"[wan] server has no /api/session -- keeping the pre-connect lookup",
                                      "[wan] session lookup failed: ccd.session_not_supported -- keeping 8.8.8.8"}));
  ASSERT_FALSE(app_->events_named(flow::kTelemetryEvent).empty());
  // The 12 ms come from the ping port and the address is the one from before the connect, so a
  // failed session lookup holds back neither value.
  EXPECT_EQ(telemetry_->value.latency_ms, 12u);
  EXPECT_EQ(telemetry_->value.wan_ip, "8.8.8.8");
}

TEST_F(LinkTelemetryTest, SessionIsReReadEveryThirdFifthTickWhileNothingUsableAndEverySixthWithAnAddress) {
  {
    std::lock_guard lock(world_->mutex);
    world_->session = ccd::Session{};  // no session yet: kept, countdown 3
  }
  start();
  tick(5);
  EXPECT_EQ(world_->session_calls, 1);
  tick(15);
  EXPECT_EQ(world_->session_calls, 2) << "third fifth tick after the first";
  {
    std::lock_guard lock(world_->mutex);
    world_->session = ccd::Session{"1.1.1.1"};
  }
  // Counted from the start, the reads fall on ticks 5, 20 and 35. The third brings an address, so
  // the next is due six fifth ticks later, at tick 65: the 25 ticks below end at 60, just short of
  // it.
  tick(15);
  EXPECT_EQ(world_->session_calls, 3);
  EXPECT_EQ(wan_ip_->value, "1.1.1.1");
  tick(25);
  EXPECT_EQ(world_->session_calls, 3) << "an adopted address waits six fifth ticks";
  tick(5);
  EXPECT_EQ(world_->session_calls, 4);
}

TEST_F(LinkTelemetryTest, DroppingTheStopSenderEndsTheTask) {
  start();
  stop_sender_.reset();
  runtime_.block_on(task_->join());
  // Cleared so that the destructor does not join the finished task a second time.
  task_.reset();
  EXPECT_TRUE(capture_.contains("[network] telemetry task ended"));
}

}  // namespace
}  // namespace pallacor::vpn
