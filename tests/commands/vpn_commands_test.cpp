// The VPN commands through the dispatcher against the gateway and service
// doubles: connect, the dashboard's reads, disconnect.
#include <gtest/gtest.h>

#include "command_world.h"
#include "platform/icmp/fake/fake_echo.h"

namespace pallacor::commands {
namespace {

using VpnCommands = testing::CommandWorldTest;

TEST_F(VpnCommands, ConnectReadTheDashboardDisconnect) {
  sign_in();
  adjust_ = [](CommandEnv& env) { env.echo = std::make_shared<platform::icmp::FakeEcho>(23); };
  install();
  EXPECT_EQ(answer("get_stats").json, "null") << "nothing is asked while disconnected";
  EXPECT_EQ(answer("get_ping").json, "null");
  EXPECT_TRUE(service_.received_commands("get-stats").empty());

  const auto connected = answer("vpn_connect");
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.json, "null");
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }));
  EXPECT_TRUE(answer("get_state").json.starts_with(R"({"screen":"dashboard","user":{)"));

  const auto stats = answer("get_stats");
  EXPECT_TRUE(stats.json.starts_with(R"({"bytesIn":)")) << stats.json;
  EXPECT_EQ(answer("get_ping").json, R"({"latencyMs":23})");
  const auto crypto = util::read_json_value(answer("vpn_crypto").json);
  ASSERT_TRUE(crypto);
  EXPECT_EQ((*crypto)["clientKey"], "ECDSA P-256");
  EXPECT_EQ((*crypto)["tlsCrypt"], "v2");
  EXPECT_EQ((*crypto)["keyProtection"], "os_protected");

  EXPECT_EQ(answer("vpn_connect").json, "\"vpn.already_active: connected\"");

  const auto disconnected = answer("vpn_disconnect");
  EXPECT_TRUE(disconnected.ok) << disconnected.json;
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  EXPECT_EQ(answer("get_stats").json, "null");
  EXPECT_EQ(answer("vpn_auth_reopen").json, "\"vpn.reauth_not_pending\"");
}

}  // namespace
}  // namespace pallacor::commands
