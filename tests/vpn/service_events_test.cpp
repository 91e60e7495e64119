// The service's events around a connect as a real engine writes them: a
// burst of log lines while the client is busy, and events still queued
// when the pipe is lost.
#include <gtest/gtest.h>

#include <future>

#include "connect_test_world.h"
#include "lib/log_capture.h"
#include "runtime/task_handle.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using testing::flow_name;

using ServiceEventsTest = testing::ConnectWorldTest;

// 2,000 engine log lines while the client waits for the "connect" reply
// (nobody reads events then) and 2,000 right after "connected": the tunnel
// still comes up, every line reaches the manager (the last of each burst
// names a cipher), and the service is never taken for lost.
TEST_F(ServiceEventsTest, ABurstOfEngineLogLinesAroundTheConnectStillConnects) {
  sign_in();
  ASSERT_TRUE(peers::apply_named_script(service_, "log-burst"));
  log::LogCapture capture;
  auto done = connect();
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }))
      << flow_name(vpn_flow());
  EXPECT_EQ(std::get<flow::VpnConnected>(vpn_flow()).vpn_ip, "10.8.0.2");
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Connected);
  EXPECT_EQ(session_crypto("cipher"), std::optional<std::string>("AES-256-GCM"));
  EXPECT_EQ(session_crypto("tls"), std::optional<std::string>("TLS 1.3"));
  for (const auto& n : state_changes()) EXPECT_EQ(n.find("vpn.service_lost"), std::string::npos) << n;
  EXPECT_FALSE(capture.contains("dropping connection"));
  EXPECT_EQ(service_.connections_accepted(), 1u);
}

// The service writes its way to "connected" and ends while the event
// consumer waits for the manager's lock, and the pipe-loss watcher gets the
// lock between two of those events. The events of the lost connection must
// not bring it back: the client ends disconnected, and no "connecting
// (tunnel_up)" flow without a pipe cancels the connect time-out.
TEST_F(ServiceEventsTest, EventsQueuedBeforeAPipeLossDoNotBringTheConnectionBack) {
  sign_in();
  service_.set_connect_events({});
  ASSERT_TRUE(connect());
  ASSERT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Connecting);
  log::LogCapture capture;

  HeldLock lock(*this);
  std::string lines;
  for (const auto& e : peers::engine_log_burst(50)) lines += e.line + "\n";
  lines += peers::state_event("connected", {{"vpnIp", "10.8.0.2"}}).line + "\n";
  lines += peers::log_event("data channel: cipher CHACHA20-POLY1305, peer-id: 0").line + "\n";
  service_.send_raw(lines);
  service_.close_connections();
  // The watcher says so before it waits for the lock, behind the consumer.
  ASSERT_TRUE(eventually([&] { return capture.contains("[vpn] Pipe drop signal received"); }));
  settle();
  lock.release();

  // The cipher line came last: once it is recorded, every event was seen.
  ASSERT_TRUE(eventually([&] { return session_crypto("cipher") == "CHACHA20-POLY1305"; }));
  settle();
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Disconnected);
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow())) << flow_name(vpn_flow());
  EXPECT_EQ(state_changes().back(), R"({"screen":"preflight","error":"vpn.service_lost"})");
}

}  // namespace
}  // namespace pallacor::vpn
