// The VPN commands through the dispatcher against the gateway and service
// doubles: connect, the dashboard's reads, disconnect.
#include <gtest/gtest.h>

#include "command_world.h"
#include "commands/vpn/vpn_commands.h"
#include "lib/connection_log.h"
#include "platform/icmp/fake/fake_echo.h"
#include "util/clock.h"

namespace pallacor::commands {
namespace {

using VpnCommands = testing::CommandWorldTest;

// The steps build on each other in one session: reads answer null before the tunnel is up, carry
// values while it is, and answer null again after the disconnect.
TEST_F(VpnCommands, ConnectReadTheDashboardDisconnect) {
  sign_in();
  // The echo double always measures 23, which comes back as latencyMs 23 from get_ping, so no real
  // ICMP is needed.
  adjust_ = [](CommandEnv& env) { env.echo = std::make_shared<platform::icmp::FakeEcho>(23); };
  install();
  EXPECT_EQ(answer("get_stats").json, "null") << "nothing is asked while disconnected";
  EXPECT_EQ(answer("get_ping").json, "null");
  EXPECT_TRUE(service_.received_commands("get-stats").empty());

  const auto connected = answer("vpn_connect");
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.json, "null");
  // The connect command may answer before the tunnel stands, so the test waits for the flow to
  // reach connected before it reads anything.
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

  // A second connect is refused with the current state after the colon. Errors are answered as
  // JSON strings, hence the quotes inside the expected text.
  EXPECT_EQ(answer("vpn_connect").json, "\"vpn.already_active: connected\"");

  const auto disconnected = answer("vpn_disconnect");
  EXPECT_TRUE(disconnected.ok) << disconnected.json;
  // No waiting is needed here: when the disconnect command answers, the flow has already changed.
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  EXPECT_EQ(answer("get_stats").json, "null");
  EXPECT_EQ(answer("vpn_auth_reopen").json, "\"vpn.reauth_not_pending\"");
}

// The facts vpn_crypto shows come only from records that hold them: a
// certificate record that is an error gives no key, a null key stays null.
TEST(VpnCrypto, FactsFromTheConnectionLog) {
  using util::JsonValue;
  // An empty optional means that the record was never written, which differs from a record that
  // holds null.
  const struct {
    const char* name;
    std::optional<JsonValue> certificate;
    std::optional<JsonValue> session_crypto;
    const char* facts;
  } cases[] = {
      {"nothing recorded", std::nullopt, std::nullopt, "{}"},
      {"certificate record is an error", JsonValue{{"error", "X.509: validity time not readable"}}, std::nullopt, "{}"},
      {"certificate key is null", JsonValue{{"subject", "alice"}, {"key", nullptr}}, std::nullopt,
       R"({"clientKey":null})"},
      {"certificate with its key", JsonValue{{"key", "ECDSA P-256"}}, JsonValue{{"cipher", "AES-256-GCM"}},
       R"({"cipher":"AES-256-GCM","clientKey":"ECDSA P-256"})"},
      {"certificate record not an object", JsonValue("broken"), JsonValue("broken"), "{}"},
  };
  // Every case has its own log, so the latest record of one case cannot supply facts to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::FakeClock clock;
    lib::ConnectionLog log(clock);
    if (c.certificate) log.set_latest("certificate", *c.certificate);
    if (c.session_crypto) log.set_latest("session_crypto", *c.session_crypto);
    EXPECT_EQ(util::to_text(vpn_commands::tunnel_crypto_facts(log)), c.facts);
  }
}

}  // namespace
}  // namespace pallacor::commands
