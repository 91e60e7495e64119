// The disconnect after a real connect: the service told, waited for and
// its lease released; a refusal; a service that never gets down, and what
// the user can still do after that; and the service session's clean-up of
// a stale lease.
#include <gtest/gtest.h>

#include <future>

#include "logout/logout.h"
#include "connect_test_world.h"
#include "lib/log_capture.h"
#include "vpn/disconnect_vpn.h"
#include "vpn/service_session.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using testing::flow_name;
using testing::kStillDisconnecting;

class DisconnectVpnTest : public testing::ConnectWorldTest {
 protected:
  // Replies the service never sends time out on the manual clock too.
  void manual_reply_timeouts() {
    with_manager([this](VpnManager& m) {
      auto options = ipc_options();
      options.reply_clock = &timer_;
      m = VpnManager(options, env());
      return 0;
    });
  }

  // Connects the signed-in user again.
  void connect_again() {
    auto done = connect();
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }))
        << flow_name(vpn_flow());
    world_.app->clear_events();
  }


  // The commands the service got after "connect".
  std::vector<std::string> commands_after_connect() const {
    auto all = service_commands();
    auto at = std::find(all.begin(), all.end(), "connect");
    std::vector<std::string> out;
    for (auto it = at; it != all.end(); ++it)
      if (*it != "connect" && *it != "get-connection-info" && *it != "enable-split-dns" && *it != "heartbeat")
        out.push_back(*it);
    return out;
  }
};

TEST_F(DisconnectVpnTest, DisconnectWaitsForTheServiceAndReleasesTheLease) {
  connect_up();
  auto done = drive(disconnect_vpn(world_.app, manager_));
  ASSERT_TRUE(done) << done.error();
  const auto after = commands_after_connect();
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after.front(), "disconnect");
  EXPECT_EQ(after[1], "get-status");
  EXPECT_EQ(after.back(), "release-lease");
  EXPECT_EQ(state_changes(),
            (std::vector<std::string>{R"({"screen":"disconnecting"})", R"({"screen":"preflight","error":null})"}));
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  EXPECT_FALSE(with_manager([](VpnManager& m) { return m.disconnect_requested(); }));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Disconnected);
}

// A disconnect the service does not carry out never reads "disconnected":
// refused or unanswered, the tunnel stays connected as the service's events
// left it, with the error shown; its lease stays.
TEST_F(DisconnectVpnTest, RefusedOrUnansweredDisconnectLeavesTheTunnelConnected) {
  const struct {
    const char* name;
    peers::CommandScript script;
    const char* error;
  } cases[] = {
      {"refused", peers::CommandScript().refuse("busy"), "vpn.disconnect_failed: busy"},
      {"unanswered", peers::CommandScript().no_answer(), nullptr},
  };
  manual_reply_timeouts();
  connect_up();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.app->clear_events();
    service_.script("disconnect", c.script.only(1));
    const auto done = drive(disconnect_vpn(world_.app, manager_));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("vpn.disconnect_failed")) << done.error();
    if (c.error) {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_EQ(state_changes(), (std::vector<std::string>{R"({"screen":"disconnecting"})",
                                                         R"({"screen":"preflight","error":")" + done.error() + "\"}"}));
    EXPECT_TRUE(vpn_flow_events().empty()) << ::testing::PrintToString(vpn_flow_events());
    EXPECT_EQ(std::get<flow::VpnConnected>(vpn_flow()).vpn_ip, "10.8.0.2");
    EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Connected);
    EXPECT_FALSE(with_manager([](VpnManager& m) { return m.disconnect_requested(); }));
  }
  EXPECT_TRUE(service_.received_commands("release-lease").empty());

  // The user tries again and the service agrees: the paths of a working
  // disconnect are all there.
  world_.app->clear_events();
  ASSERT_TRUE(drive(disconnect_vpn(world_.app, manager_)));
  EXPECT_EQ(state_changes().back(), R"({"screen":"preflight","error":null})");
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  EXPECT_EQ(service_.received_commands("release-lease").size(), 1u);
}


// A service that accepts but stays "disconnecting": the screen stays on
// "disconnecting" past the 15 s after which it offers a way out and the flow
// never reads disconnected; after 30 s the disconnect is reported failed
// with the service's state. The manager and the flow then agree on that
// error (which enables the Connect button and outlives the next preflight
// check), nothing keeps the lease alive, and a retry asks the service again.
TEST_F(DisconnectVpnTest, ServiceThatStaysDisconnectingEndsInAnErrorTheUserCanRetry) {
  connect_up();
  peers::apply_named_script(service_, "stay-disconnecting");
  log::LogCapture capture;
  const auto done = drive(disconnect_vpn(world_.app, manager_));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kStillDisconnecting);
  EXPECT_EQ(
      capture.messages(spdlog::level::warn),
      (std::vector<std::string>{"[vpn] Disconnect wait timeout after 30s \u2014 service still in state 'disconnecting'",
                                "[vpn] Disconnect failed: " + done.error()}));
  // Polled every 100 ms for 30 s: well past the screen's 15 s.
  EXPECT_GE(service_.received_commands("get-status").size(), 290u);
  EXPECT_EQ(state_changes(), (std::vector<std::string>{R"({"screen":"disconnecting"})",
                                                       R"({"screen":"preflight","error":")" + done.error() + "\"}"}));
  EXPECT_EQ(vpn_flow_events(),
            (std::vector<std::string>{R"({"state":"disconnecting"})",
                                      R"({"state":"error","message":")" + done.error() + "\"}"}));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Error);
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.last_error(); }), std::optional<std::string>(done.error()));
  EXPECT_EQ(service_.received_commands("release-lease").size(), 1u);
  EXPECT_FALSE(heartbeat_alive());

  // The retry reaches the service, which gets down this time.
  service_.set_stay_disconnecting(false);
  world_.app->clear_events();
  ASSERT_TRUE(drive(disconnect_vpn(world_.app, manager_), /*other_waits=*/0));
  EXPECT_EQ(service_.received_commands("disconnect").size(), 2u);
  EXPECT_EQ(state_changes().back(), R"({"screen":"preflight","error":null})");
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Disconnected);
}

// After the limit the service's own word ends it: its late "disconnected"
// or its end (the pipe is gone) leaves the client disconnected, and the
// user connects again from the preflight screen.
TEST_F(DisconnectVpnTest, AfterTheLimitTheServiceEndsTheDisconnect) {
  const struct {
    const char* name;
    void (*then)(peers::VpnServiceDouble&);
    const char* notice;
  } cases[] = {
      {"the service finishes late", [](peers::VpnServiceDouble& s) { s.finish_disconnect(); },
       R"({"screen":"preflight","error":null})"},
      {"the service dies", [](peers::VpnServiceDouble& s) { s.close_connections(); },
       R"({"screen":"preflight","error":"vpn.service_lost"})"},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.set_stay_disconnecting(false);
    connect_again();
    service_.set_stay_disconnecting(true);
    ASSERT_EQ(drive(disconnect_vpn(world_.app, manager_)).error(), kStillDisconnecting);
    world_.app->clear_events();
    c.then(service_);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnDisconnected>(vpn_flow()); }))
        << flow_name(vpn_flow());
    EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Disconnected);
    EXPECT_TRUE(eventually([&] { return !state_changes().empty() && state_changes().back() == c.notice; }))
        << ::testing::PrintToString(state_changes());
  }
  service_.set_stay_disconnecting(false);
  connect_again();
}

// A service that accepts and goes quiet: its unanswered polls confirm
// nothing.
TEST_F(DisconnectVpnTest, UnansweredStatusPollsConfirmNothing) {
  manual_reply_timeouts();
  connect_up();
  service_.script("get-status", peers::CommandScript().no_answer());
  const auto done = drive(disconnect_vpn(world_.app, manager_));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "vpn.disconnect_failed: service still in state 'unknown'");
  EXPECT_EQ(vpn_flow_events(),
            (std::vector<std::string>{R"({"state":"disconnecting"})",
                                      R"({"state":"error","message":")" + done.error() + "\"}"}));
}

// The sign-out after an unconfirmed disconnect asks the service once more
// and leaves no "disconnecting" flow behind: the next sign-in connects.
TEST_F(DisconnectVpnTest, SignOutAndANewSignInAfterAnUnconfirmedDisconnect) {
  connect_up();
  service_.set_stay_disconnecting(true);
  ASSERT_EQ(drive(disconnect_vpn(world_.app, manager_)).error(), kStillDisconnecting);
  world_.app->clear_events();
  drive(logout::perform_logout(world_.app, std::nullopt), /*other_waits=*/0);  // the lease went back
  EXPECT_EQ(service_.received_commands("disconnect").size(), 2u);
  EXPECT_EQ(state_changes().back(), R"({"screen":"login","user":null,"error":null})");
  EXPECT_EQ(flow_name(vpn_flow()), "error");
  service_.set_stay_disconnecting(false);
  world_.app->clear_events();
  connect_up();
}

TEST_F(DisconnectVpnTest, SignOutDisconnectsFirst) {
  connect_up();
  drive(logout::perform_logout(world_.app, std::nullopt));
  const auto after = commands_after_connect();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "disconnect");
  EXPECT_EQ(after.back(), "release-lease");
  const auto notices = state_changes();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0], R"({"screen":"disconnecting"})");
  EXPECT_EQ(notices[1], R"({"screen":"preflight","error":null})");
  EXPECT_EQ(notices[2], R"({"screen":"login","user":null,"error":null})");
  EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));
}

// A service that refuses "hello" (an older one): the connect goes on
// without a lease, so nothing keeps one alive and nothing is released.
TEST_F(DisconnectVpnTest, RefusedHelloConnectsWithoutALease) {
  service_.script("hello", peers::CommandScript().refuse("unknown command"));
  log::LogCapture capture;
  connect_up();
  EXPECT_TRUE(capture.contains("[vpn] hello command failed (older service?): unknown command"))
      << ::testing::PrintToString(capture.messages(spdlog::level::warn));
  advance(30s);
  EXPECT_TRUE(service_.received_commands("heartbeat").empty());
  ASSERT_TRUE(drive(disconnect_vpn(world_.app, manager_)));
  EXPECT_TRUE(service_.received_commands("release-lease").empty());
  EXPECT_FALSE(capture.contains("release-lease after disconnect failed"));
  EXPECT_EQ(state_changes().back(), R"({"screen":"preflight","error":null})");
}

TEST_F(DisconnectVpnTest, StaleLeaseIsCleanedUpBeforeConnecting) {
  peers::apply_named_script(service_, "stale-lease");
  log::LogCapture capture;
  const auto lease = drive(start_service_session(manager_, timer_));
  EXPECT_EQ(lease, (vpn_ipc::HelloReply{"lease-stale", true}));
  EXPECT_EQ(service_commands(), (std::vector<std::string>{"hello", "cleanup-stale", "get-status"}));
  EXPECT_EQ(capture.messages(spdlog::level::warn),
            std::vector<std::string>{"[vpn] stale lease from previous instance \u2014 dispatching cleanup-stale"});
}

}  // namespace
}  // namespace pallacor::vpn
