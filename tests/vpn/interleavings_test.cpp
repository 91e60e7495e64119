// The orders of events that used to set the manager and the VPN flow apart,
// played with the service double on the manual clock: after every step the
// flow the interface sees is the one the manager derives.
#include <gtest/gtest.h>

#include "connect_test_world.h"
#include "lib/log_capture.h"
#include "logout/logout.h"
#include "vpn/disconnect_vpn.h"
#include "vpn/service_session.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using testing::flow_name;
using testing::kStillDisconnecting;

class InterleavingsTest : public testing::ConnectWorldTest {
 protected:
  // One line the service writes unasked.
  void service_says(const peers::ScriptedEvent& event) { service_.send_raw(event.line + "\n"); }

  VpnState manager_state() { return with_manager([](VpnManager& m) { return m.state(); }); }

  // Waits until the manager reads `state`, then checks the flow agrees.
  void expect_reaches(VpnState state, std::string_view step) {
    EXPECT_TRUE(eventually([&] { return manager_state() == state; }))
        << step << ": the manager reads " << vpn_state_name(manager_state());
    expect_agree(step);
  }

  // A disconnect the service takes but never confirms: the error.
  void unconfirmed_disconnect() {
    service_.set_stay_disconnecting(true);
    ASSERT_EQ(drive(disconnect_vpn(world_.app, manager_)).error(), kStillDisconnecting);
    expect_agree("the unconfirmed disconnect");
  }

  std::future<Expected<void>> disconnect_in_background() {
    return boost::asio::co_spawn(world_.runtime.executor(), disconnect_vpn(world_.app, manager_),
                                 boost::asio::use_future);
  }

  // The connect's last step for `ticket`, as the connect sequence runs it.
  Expected<void> connect_tunnel_for(ConnectTicket ticket) {
    return run([](std::shared_ptr<SharedVpnManager> m, ConnectTicket t) -> boost::asio::awaitable<Expected<void>> {
      auto guard = co_await m->mutex.lock();
      VpnManagerRef self = m;
      co_return co_await m->value.connect_tunnel("client", t, self);
    }(manager_, ticket));
  }
};

// An engine that reports a transport error and reconnects by itself: the
// flow follows it out of the error, step by legal step, to connected.
TEST_F(InterleavingsTest, NonFatalServiceErrorThenTheEnginesOwnReconnect) {
  connect_up();
  log::LogCapture capture;
  service_says(peers::state_event("error", {{"name", "TRANSPORT_ERROR"}, {"info", "transport lost, retrying"}}));
  expect_reaches(VpnState::Error, "the transport error");
  EXPECT_EQ(flow_name(vpn_flow()), "error");
  service_says(peers::state_event("reconnecting"));
  expect_reaches(VpnState::Reconnecting, "reconnecting");
  service_says(peers::state_event("connected", {{"vpnIp", "10.8.0.2"}}));
  expect_reaches(VpnState::Finalizing, "connected");
  service_says(peers::state_event("tunnel-ready"));
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }))
      << flow_name(vpn_flow());
  expect_reaches(VpnState::Connected, "tunnel-ready");
  EXPECT_FALSE(capture.contains("illegal vpn transition"));
  EXPECT_EQ(state_changes().back(), R"({"screen":"dashboard","error":null})");
}

// The service reports the tunnel up after the disconnect's wait ended in
// its error: the manager and the flow both follow the service.
TEST_F(InterleavingsTest, DisconnectTimeOutThenTheServiceReportsTheTunnelUp) {
  connect_up();
  unconfirmed_disconnect();
  service_says(peers::state_event("connected", {{"vpnIp", "10.8.0.2"}}));
  expect_reaches(VpnState::Finalizing, "connected");
  EXPECT_EQ(flow_name(vpn_flow()), "connecting");
  service_says(peers::state_event("tunnel-ready"));
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }))
      << flow_name(vpn_flow());
  expect_reaches(VpnState::Connected, "tunnel-ready");
}

// From the error the user disconnects again and, while that retry waits
// for the service, clicks Connect: the connect takes over, the retry ends
// at once and quietly, and the new connection keeps its lease.
TEST_F(InterleavingsTest, RetriedDisconnectFromTheErrorAndAConnectDuringIt) {
  connect_up();
  unconfirmed_disconnect();
  auto retry = disconnect_in_background();
  ASSERT_TRUE(eventually([&] { return service_.received_commands("disconnect").size() == 2; }));
  expect_agree("the retried disconnect");
  EXPECT_EQ(flow_name(vpn_flow()), "error") << "the error stays shown while the retry waits";

  service_.set_stay_disconnecting(false);
  const auto released = service_.received_commands("release-lease").size();
  auto done = connect();
  ASSERT_TRUE(done) << done.error();
  expect_agree("the connect");
  ASSERT_TRUE(drive(std::move(retry)));
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }))
      << flow_name(vpn_flow());
  expect_reaches(VpnState::Connected, "the connected tunnel");
  EXPECT_EQ(service_.received_commands("release-lease").size(), released) << "the retry took no lease back";
  EXPECT_TRUE(heartbeat_alive());
}

// A connect that has begun (its "hello" took a new lease) but has not yet
// sent "connect" while a disconnect waits: the wait learns of it from the
// generation, so it neither gives the new lease back nor ends the flow
// under the running connect.
TEST_F(InterleavingsTest, ConnectStartedBeforeItsTunnelWhileADisconnectWaits) {
  connect_up();
  service_.set_stay_disconnecting(true);
  auto waiting = disconnect_in_background();
  ASSERT_TRUE(eventually([&] { return !service_.received_commands("get-status").empty(); }));
  expect_agree("the disconnect's wait");

  const auto ticket = with_manager([](VpnManager& m) { return m.begin_connect(); });
  expect_agree("the connect's claim");
  const auto hellos = service_.received_commands("hello").size();
  drive(start_service_session(manager_, timer_, ticket), /*other_waits=*/0);
  ASSERT_EQ(service_.received_commands("hello").size(), hellos + 1);
  const auto released = service_.received_commands("release-lease").size();

  service_.set_stay_disconnecting(false);
  ASSERT_TRUE(drive(std::move(waiting)));
  EXPECT_EQ(service_.received_commands("release-lease").size(), released) << "the new lease was given back";
  EXPECT_TRUE(heartbeat_alive());
  expect_agree("the overtaken wait");

  auto tunnel = connect_tunnel_for(ticket);
  ASSERT_TRUE(tunnel) << tunnel.error();
  expect_agree("the connect's tunnel");
  EXPECT_NE(manager_state(), VpnState::Disconnected);
}

// A disconnect while a connect is still being prepared cancels that
// connect: it sends neither "hello" nor "connect".
TEST_F(InterleavingsTest, DisconnectDuringAConnectsPreparationCancelsIt) {
  sign_in();
  const auto ticket = with_manager([](VpnManager& m) { return m.begin_connect(); });
  ASSERT_TRUE(drive(disconnect_vpn(world_.app, manager_), /*other_waits=*/0));
  const auto hello = drive(start_service_session(manager_, timer_, ticket), /*other_waits=*/0);
  EXPECT_TRUE(hello.lease_id.empty());
  EXPECT_TRUE(service_.received_commands("hello").empty());
  auto tunnel = connect_tunnel_for(ticket);
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error(), "vpn.connect_cancelled");
  EXPECT_TRUE(service_.received_commands("connect").empty());
  expect_agree("the cancelled connect");
  EXPECT_EQ(flow_name(vpn_flow()), "disconnected");
}

// The pipe is lost while an event it delivered waits for the manager's
// lock, and a new pipe (as preflight opens one) renews the event channel
// meanwhile. Whichever of the event and the loss gets the lock first, the
// lost pipe's word never outlives its loss: the client ends disconnected.
TEST_F(InterleavingsTest, PipeLostWhileAnEventWaitsForTheLockAndTheChannelIsRenewed) {
  const struct {
    const char* name;
    bool loss_first;  // a log line keeps the consumer busy, so the loss queues first
  } cases[] = {{"the event first", false}, {"the loss first", true}};
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.set_connect_events({});
    ASSERT_TRUE(connect());
    ASSERT_EQ(manager_state(), VpnState::Connecting);
    auto client =
        run([](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<std::optional<vpn_ipc::VpnIpcClient>> {
          auto guard = co_await m->mutex.lock();
          co_return co_await m->value.ipc_client();
        }(manager_));
    log::LogCapture capture;
    const auto cipher = std::string("CIPHER-") + (c.loss_first ? "B" : "A");
    {
      HeldLock lock(*this);
      std::string lines;
      if (c.loss_first) lines += peers::log_event("first").line + "\n";
      lines += peers::state_event("connected", {{"vpnIp", "10.8.0.2"}}).line + "\n";
      lines += peers::log_event("data channel: cipher " + cipher + ", peer-id: 0").line + "\n";
      service_.send_raw(lines);
      service_.close_connections();
      ASSERT_TRUE(eventually([&] { return capture.contains("[vpn] Pipe drop signal received"); }));
      ASSERT_TRUE(run(client->connect_service_pipe()));
      settle();
      lock.release();
    }
    ASSERT_TRUE(eventually([&] { return session_crypto("cipher") == cipher; }));
    settle();
    expect_reaches(VpnState::Disconnected, "the lost pipe");
    EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow())) << flow_name(vpn_flow());
    if (c.loss_first) {
      for (const auto& f : vpn_flow_events()) EXPECT_EQ(f.find("tunnel_up"), std::string::npos) << f;
    }
    world_.app->clear_events();
  }
}

// A "connect" refused after the pipe was renewed leaves an event channel
// nobody took; that pipe's late "tunnel-ready" sits in it when the pipe is
// lost. The next connect takes that channel, and must not take the old
// word for its own tunnel.
TEST_F(InterleavingsTest, RefusedConnectAfterARenewalThenAPipeLossAndANewConnect) {
  connect_up();
  service_.close_connections();
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnDisconnected>(vpn_flow()); }));
  expect_agree("the first pipe's loss");

  service_.script("connect", peers::CommandScript().refuse("busy").only(1));
  ASSERT_EQ(connect().error(), "vpn.connect_failed: busy");
  expect_agree("the refused connect");
  const auto accepted = service_.connections_accepted();
  service_says(peers::state_event("tunnel-ready"));
  service_.close_connections();
  ASSERT_TRUE(eventually([&] {
    const auto notices = state_changes();
    return !notices.empty() && notices.back() == R"({"screen":"preflight","error":"vpn.service_lost"})";
  }));
  expect_agree("the second pipe's loss");

  service_.set_connect_events({peers::log_event("data channel: cipher CIPHER-C, peer-id: 0")});
  ASSERT_TRUE(connect());
  ASSERT_GT(service_.connections_accepted(), accepted);
  ASSERT_TRUE(eventually([&] { return session_crypto("cipher") == "CIPHER-C"; }));
  settle();
  EXPECT_EQ(manager_state(), VpnState::Connecting) << "the lost pipe's tunnel-ready was taken";
  EXPECT_EQ(flow_name(vpn_flow()), "connecting");
  expect_agree("the new connect");
}

// Signing out after the error: the sign-out's disconnect reaches the
// service, which confirms it this time, and the flow reads disconnected.
TEST_F(InterleavingsTest, SignOutAfterTheError) {
  connect_up();
  unconfirmed_disconnect();
  service_.set_stay_disconnecting(false);
  drive(logout::perform_logout(world_.app, std::nullopt), /*other_waits=*/0);
  EXPECT_EQ(state_changes().back(), R"({"screen":"login","user":null,"error":null})");
  expect_reaches(VpnState::Disconnected, "the sign-out");
  EXPECT_EQ(flow_name(vpn_flow()), "disconnected");
}

}  // namespace
}  // namespace pallacor::vpn
