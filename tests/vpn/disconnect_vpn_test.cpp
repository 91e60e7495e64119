// The disconnect after a real connect: the service told, waited for and
// its lease released; a refusal; a service that never gets down; and the
// service session's clean-up of a stale lease.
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

class DisconnectVpnTest : public testing::ConnectWorldTest {
 protected:
  void connect_up() {
    sign_in();
    auto done = connect();
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }));
    ASSERT_TRUE(eventually([&] { return !service_.received_commands("enable-split-dns").empty(); }));
    world_.app->clear_events();
  }

  // Runs `task` while moving the manual clock in 100 ms steps, each time
  // the poll of the service's state sleeps on it (beside the heartbeat, the
  // only other wait), so that time never runs ahead of the polls.
  template <class T>
  T drive(boost::asio::awaitable<T> task) {
    auto result = boost::asio::co_spawn(world_.runtime.executor(), std::move(task), boost::asio::use_future);
    while (result.wait_for(1ms) != std::future_status::ready) {
      if (timer_.waiting() >= 2) timer_.advance(100ms);
    }
    return result.get();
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

TEST_F(DisconnectVpnTest, RefusedDisconnect) {
  connect_up();
  peers::apply_named_script(service_, "refuse-disconnect");
  EXPECT_EQ(drive(disconnect_vpn(world_.app, manager_)).error(), "vpn.disconnect_failed: busy");
  EXPECT_EQ(commands_after_connect(), std::vector<std::string>{"disconnect"});
  EXPECT_EQ(state_changes(),
            (std::vector<std::string>{R"({"screen":"disconnecting"})",
                                      R"({"screen":"preflight","error":"vpn.disconnect_failed: busy"})"}));
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow())) << "the client is disconnected all the same";
}

TEST_F(DisconnectVpnTest, ServiceStillDisconnectingAfterFiveSeconds) {
  connect_up();
  peers::apply_named_script(service_, "stay-disconnecting");
  log::LogCapture capture;
  ASSERT_TRUE(drive(disconnect_vpn(world_.app, manager_)));
  EXPECT_EQ(
      capture.messages(spdlog::level::warn),
      std::vector<std::string>{"[vpn] Disconnect wait timeout after 5s \u2014 service still in state 'disconnecting'"});
  const auto status_checks = service_.received_commands("get-status").size();
  EXPECT_GE(status_checks, 50u);
  EXPECT_LE(status_checks, 52u);
  EXPECT_EQ(commands_after_connect().back(), "release-lease");
  EXPECT_EQ(state_changes().back(), R"({"screen":"preflight","error":null})");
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
