// A VPN manager against the VPN service double, in the one signed-out
// process world of the sign-in tests (runtime, recording shell, flows, the
// session as managed state "auth"). The manager is registered once as
// managed state "vpn" and made fresh for each test; its clocks are manual,
// so time-outs and deadlines move only when a test moves them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "flow/orchestrator.h"
#include "flow/transitions.h"
#include "lib/connection_log.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/timer_clock.h"
#include "sign_in_fixture.h"
#include "testkit/temp_dir.h"
#include "util/clock.h"
#include "util/json_reader.h"
#include "vpn/vpn_manager.h"
#include "vpn_service_double.h"

namespace pallacor::vpn::testing {

inline constexpr std::int64_t kWallStartMs = 1'700'000'000'000;

// Test set-up only: the process-wide VPN flow back to disconnected, along
// the legal steps, before a test hands it a fresh manager.
inline void reset_vpn_flow() {
  auto& flows = flow::get();
  for (auto& step : flow::vpn_steps(flows.snapshot().vpn, flow::VpnDisconnected{}, 0)) flows.set_vpn(std::move(step));
}

class VpnWorldTest : public ::testing::Test {
 protected:
  VpnWorldTest() {
    static const bool registered =
        world_.app->states().manage<SharedVpnManager>("vpn", std::make_shared<SharedVpnManager>());
    (void)registered;
    manager_ = world_.app->states().get<SharedVpnManager>();
    reset_vpn_flow();
    run([](std::shared_ptr<SharedVpnManager> m, VpnManager fresh) -> boost::asio::awaitable<void> {
      auto guard = co_await m->mutex.lock();
      m->value = std::move(fresh);
    }(manager_, VpnManager(ipc_options(), env())));
    world_.app->clear_events();
  }

  ~VpnWorldTest() override {
    // End the connection tasks of this test before the next one reuses the
    // manager: close their channels, then let them run to their end; stop
    // the heartbeat and the time-out, which wait on this test's clock.
    run([](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<void> {
      auto guard = co_await m->mutex.lock();
      m->value.abort_connect_timeout();
      auto client = co_await m->value.ipc_client();
      (void)co_await client.release_lease();
      auto [tx, rx] = runtime::channel<vpn_ipc::PipeLost>();
      co_await client.set_drop_notifier(std::move(tx));
      co_await client.ensure_event_channel();
    }(manager_));
    settle();
  }

  vpn_ipc::VpnIpcOptions ipc_options() {
    vpn_ipc::VpnIpcOptions o;
    o.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket_path(), ::getuid());
    o.reply_timeout = std::chrono::seconds(5);
    o.heartbeat_period = vpn_ipc::kHeartbeatPeriod;  // on the manual clock: beats only when a test moves it
    o.process_id = 4242;
    o.clock = &timer_;
    return o;
  }

  VpnManagerEnv env() { return VpnManagerEnv{&wall_, &timer_, std::chrono::seconds(60), &log_}; }

  std::string socket_path() const { return (dir_.path() / "vpn.sock").string(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return world_.runtime.block_on(std::move(task));
  }

  // Lets tasks that were woken run (the runtime is single-threaded).
  void settle() {
    for (int i = 0; i < 5; ++i) run([]() -> boost::asio::awaitable<void> { co_return; }());
  }

  template <class F>
  auto with_manager(F f) {
    return run([](std::shared_ptr<SharedVpnManager> m,
                  F body) -> boost::asio::awaitable<std::invoke_result_t<F, VpnManager&>> {
      auto guard = co_await m->mutex.lock();
      co_return body(m->value);
    }(manager_, std::move(f)));
  }

  // Feeds one service event to the locked manager.
  void feed(vpn_ipc::ServiceEvent event) {
    run([](std::shared_ptr<SharedVpnManager> m, vpn_ipc::ServiceEvent e) -> boost::asio::awaitable<void> {
      auto guard = co_await m->mutex.lock();
      VpnManagerRef self = m;
      co_await m->value.handle_service_event(e, self);
    }(manager_, std::move(event)));
  }

  // The flow the interface sees, and the one the manager derives, read
  // together under the manager's lock: the two must never differ. Both as
  // their JSON text, for readable failures.
  std::pair<std::string, std::string> flow_and_manager_view() {
    return with_manager([](VpnManager& m) {
      return std::pair{flow::to_json_text(flow::get().snapshot().vpn), flow::to_json_text(m.machine().flow_view())};
    });
  }
  void expect_agree(std::string_view step) {
    const auto [shown, derived] = flow_and_manager_view();
    EXPECT_EQ(shown, derived) << "after " << step;
  }

  static vpn_ipc::ServiceEvent state_event(std::string state, std::optional<std::string> info = std::nullopt) {
    vpn_ipc::ServiceEvent e;
    e.event = "state";
    e.state = std::move(state);
    e.info = std::move(info);
    return e;
  }

  // Moves the timer clock and lets woken tasks run.
  void advance(std::chrono::seconds by) {
    timer_.advance(by);
    settle();
  }

  flow::VpnFlow vpn_flow() const { return flow::get().snapshot().vpn; }

  std::vector<std::string> state_changes() const { return world_.app->payloads_named("gateway:state-change"); }
  std::vector<std::string> vpn_flow_events() const { return world_.app->payloads_named("flow:vpn"); }

  // Polls `pred` (for effects of tasks that wait on the service). The bound
  // only turns a hang into a failure: an instrumented build on a busy
  // machine can take many seconds to get a connect through its peers.
  template <class P>
  static bool eventually(P pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  auth::testing::SignInWorld& world_ = auth::testing::SignInWorld::get();
  // The clocks and the log outlive the service double: tasks of the pipe
  // client still run while its connection closes.
  runtime::ManualTimerClock timer_;
  util::FakeClock wall_{kWallStartMs};
  lib::ConnectionLog log_{wall_};
  testkit::TempDir dir_;
  peers::VpnServiceDouble service_{socket_path()};
  std::shared_ptr<SharedVpnManager> manager_;
};

// The flow's state name ("connected", ...).
inline std::string_view flow_name(const flow::VpnFlow& f) { return flow::kVpnStateNames[f.index()]; }

}  // namespace pallacor::vpn::testing
