// The whole connect through the real pieces on loopback, in the order the
// gateway and the service see it, and the tunnel's way to connected.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "connect_test_world.h"
#include "lib/log_capture.h"
#include "util/json_reader.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using testing::flow_name;

// Whether the PEM key is the private half of the PEM certificate.
bool key_matches_certificate(const std::string& cert_pem, const std::string& key_pem) {
  BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  const bool match = cert && key && X509_check_private_key(cert, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  return match;
}

class ConnectVpnTest : public testing::ConnectWorldTest {};

TEST_F(ConnectVpnTest, ConnectsThroughGatewayAndServiceInOrder) {
  sign_in();
  gateway_.set_wan_ip("93.184.216.34");  // only text: a public address as the gateway saw us
  gateway_.set_profile("client\nresolv-retry infinite\npersist-key\nremote vpn.gateway.test 1194\n");
  auto done = connect();
  ASSERT_TRUE(done) << done.error();

  // The gateway: WAN address, profile, certificate, routes; every
  // authorized call with a proof that passed the double's check.
  EXPECT_EQ(gateway_paths(), (std::vector<std::string>{"/wan-ip", "/api/config", "/api/cert", "/api/ccd"}));
  for (const auto& r : gateway_.requests()) {
    if (r.path == "/wan-ip") continue;
    ASSERT_TRUE(r.dpop_error) << r.path;
    EXPECT_EQ(*r.dpop_error, "") << r.path;
    EXPECT_TRUE(r.header("Authorization").value_or("").starts_with("DPoP ")) << r.path;
  }

  // The service: set-cert with the issued certificate's key (the
  // certificate step comes before the service session), hello, connect with
  // the filtered profile.
  ASSERT_TRUE(eventually([&] { return service_.received_commands("enable-split-dns").size() == 1; }));
  const auto commands = service_commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(commands.begin(), commands.begin() + 3)),
            (std::vector<std::string>{"set-cert", "hello", "connect"}));
  const auto set_cert = service_.received_commands("set-cert").at(0);
  EXPECT_TRUE(key_matches_certificate(set_cert["cert"], set_cert["key"]));
  EXPECT_EQ(service_.received_commands("connect").at(0)["config"], "client\nremote vpn.gateway.test 1194");

  // The tunnel's way: connecting{resolving}, connecting{tunnel_up}, then
  // connected with the gateway the service reported. The dashboard is the
  // last step of that way (the connected flow is visible before its event
  // and the dashboard are sent): once it is there, the rest is too.
  ASSERT_TRUE(eventually([&] { return state_changes().size() >= 3; }));
  ASSERT_TRUE(std::holds_alternative<flow::VpnConnected>(vpn_flow()));
  const auto connected = std::get<flow::VpnConnected>(vpn_flow());
  EXPECT_EQ(connected, (flow::VpnConnected{wall_.now_unix_s(), "vpn.zelvo.test", "10.8.0.2", "127.0.0.1"}));
  // (The service's own "connecting" changes nothing the flow shows, so it
  // announces nothing.)
  const auto flows = vpn_flow_events();
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_NE(flows[0].find(R"("step":"resolving")"), std::string::npos) << flows[0];
  EXPECT_NE(flows[1].find(R"("step":"tunnel_up")"), std::string::npos) << flows[1];
  EXPECT_NE(flows[2].find(R"("state":"connected")"), std::string::npos) << flows[2];
  EXPECT_EQ(state_changes(),
            (std::vector<std::string>{R"({"screen":"connecting"})", R"({"screen":"connecting","error":null})",
                                      R"({"screen":"dashboard","error":null})"}));

  // The post-connect task: split DNS enabled, first telemetry published.
  const auto split_dns = service_.received_commands("enable-split-dns").at(0);
  EXPECT_EQ(split_dns["dns"], "");
  EXPECT_EQ(split_dns["domains"], "");
  ASSERT_TRUE(eventually([&] { return !world_.app->payloads_named("network:telemetry").empty(); }));
  const auto telemetry = util::read_json_value(world_.app->payloads_named("network:telemetry").at(0));
  ASSERT_TRUE(telemetry);
  EXPECT_EQ((*telemetry)["wanIp"], "93.184.216.34");
  EXPECT_EQ((*telemetry)["latencyMs"], testing::kProbeLatencyMs);

  // The ciphers of the tunnel, from the service's log lines.
  EXPECT_EQ(log_.get_latest("session_crypto"),
            (util::JsonValue{{"cipher", "AES-256-GCM"}, {"tls", "TLS 1.3"}, {"tlsCipher", "TLS_AES_256_GCM_SHA384"}}));

  // The lease is kept alive: one heartbeat per 10 s of the manual clock.
  advance(10s);
  ASSERT_TRUE(eventually([&] { return service_.received_commands("heartbeat").size() == 1; }));
  EXPECT_EQ(service_.received_commands("heartbeat").at(0)["lease_id"], "lease-1");
}

}  // namespace
}  // namespace pallacor::vpn

namespace pallacor::vpn {
namespace {

class ConnectFailureTest : public testing::ConnectWorldTest {
 protected:
  std::string last_notice() const {
    auto all = state_changes();
    return all.empty() ? std::string() : all.back();
  }
  // The next refresh really asks the provider (the token counts as expiring).
  void expire_tokens(std::optional<std::string> refresh_token = std::nullopt) {
    world_.with_session([&](auth::AuthManager& a) {
      a.expires_at_ms = 0;
      if (refresh_token) a.refresh_token = refresh_token;
      return 0;
    });
  }
  static peers::ScriptedAnswer expired() { return peers::ScriptedAnswer{401, {}, "", "application/json"}; }
};

TEST_F(ConnectFailureTest, NotSignedInLeavesNoTrace) {
  EXPECT_EQ(connect().error(), "auth.not_authenticated");
  EXPECT_TRUE(state_changes().empty());
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_TRUE(service_.received_lines().empty());
}

TEST_F(ConnectFailureTest, DeviceKeyUnavailable) {
  sign_in();
  auto d = deps();
  d.device_identity = [] { return Expected<machine_id::DeviceIdentity>(unexpected(std::string("no TPM"))); };
  EXPECT_EQ(connect(d).error(), "vpn.device_key_unavailable: no TPM");
  EXPECT_EQ(last_notice(), R"({"screen":"preflight","error":"vpn.device_key_unavailable: no TPM"})");
  EXPECT_EQ(gateway_paths(), (std::vector<std::string>{"/wan-ip", "/api/config"}));
}

TEST_F(ConnectFailureTest, AlreadyActiveAfterEnrollingAgain) {
  sign_in();
  with_manager([](VpnManager& m) {
    m.set_vpn_state(VpnState::Connected);
    return 0;
  });
  EXPECT_EQ(connect().error(), "vpn.already_active: connected");
  EXPECT_EQ(last_notice(), R"({"screen":"preflight","error":"vpn.already_active: connected"})");
  // The overlapping connect repeated every step before it was refused.
  EXPECT_EQ(gateway_paths(), (std::vector<std::string>{"/wan-ip", "/api/config", "/api/cert", "/api/ccd"}));
  EXPECT_TRUE(service_.received_commands("connect").empty());
}

TEST_F(ConnectFailureTest, ServiceRefusesConnect) {
  sign_in();
  peers::apply_named_script(service_, "refuse-connect");
  EXPECT_EQ(connect().error(), "vpn.session_not_active");
  EXPECT_EQ(last_notice(), R"({"screen":"preflight","error":"vpn.session_not_active"})");
  EXPECT_EQ(std::get<flow::VpnError>(vpn_flow()).message, "vpn.session_not_active");
  advance(60s);  // the refused attempt left no time-out running
  EXPECT_EQ(std::get<flow::VpnError>(vpn_flow()).message, "vpn.session_not_active");
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Error);
}

TEST_F(ConnectFailureTest, TokenExpiryIsRepeatedOnceAfterARefresh) {
  sign_in();
  const std::string before = world_.with_session([](auth::AuthManager& a) { return *a.access_token; });
  expire_tokens();
  gateway_.enqueue("GET", "/api/config", expired());
  auto done = connect();
  ASSERT_TRUE(done) << done.error();
  const auto profile_calls = gateway_.requests_to("/api/config");
  ASSERT_EQ(profile_calls.size(), 2u);
  EXPECT_EQ(profile_calls[0].header("Authorization"), "DPoP " + before);
  EXPECT_NE(profile_calls[1].header("Authorization"), "DPoP " + before);
  EXPECT_EQ(profile_calls[1].dpop_error, std::optional<std::string>(""));

  // A second expiry after the refresh is final.
  gateway_.clear_log();
  with_manager([](VpnManager& m) {
    m.set_vpn_state(VpnState::Disconnected);
    return 0;
  });
  expire_tokens();
  gateway_.enqueue("GET", "/api/config", expired());
  gateway_.enqueue("GET", "/api/config", expired());
  world_.app->clear_events();
  EXPECT_EQ(connect().error(), "auth.token_expired");
  EXPECT_EQ(last_notice(), R"({"screen":"preflight","error":"auth.token_expired"})");
  EXPECT_EQ(gateway_.requests_to("/api/config").size(), 2u);
}

TEST_F(ConnectFailureTest, RefusedRefreshEndsTheSession) {
  sign_in();
  expire_tokens("not-a-refresh-token");
  gateway_.enqueue("GET", "/api/config", expired());
  EXPECT_EQ(connect().error(), "auth.session_expired");
  EXPECT_EQ(last_notice(), R"({"screen":"login","user":null,"error":"auth.session_expired"})");
}

TEST_F(ConnectFailureTest, RevokedDeviceEndsTheSession) {
  sign_in();
  gateway_.enqueue("POST", "/api/cert", peers::ScriptedAnswer{401, {}, R"({"detail":"Device revoked"})"});
  EXPECT_EQ(connect().error(), "ccd.device_revoked");
  // The sign-out runs instead of a preflight notice.
  ASSERT_TRUE(
      world_.wait_for_auth([](const flow::AuthFlow& f) { return std::holds_alternative<flow::AuthLoggedOut>(f); }));
  ASSERT_TRUE(eventually([&] {
    return last_notice() == R"({"screen":"login","user":null,"error":"ccd.device_revoked"})";
  })) << last_notice();
  for (const auto& n : state_changes()) EXPECT_EQ(n.find(R"("screen":"preflight")"), std::string::npos) << n;
  EXPECT_TRUE(gateway_.requests_to("/api/ccd").empty());
}

TEST_F(ConnectFailureTest, ConnectTimeOut) {
  sign_in();
  peers::apply_named_script(service_, "never-settles");
  ASSERT_TRUE(connect());
  advance(59s);
  EXPECT_TRUE(std::holds_alternative<flow::VpnConnecting>(vpn_flow()));
  advance(1s);
  ASSERT_TRUE(std::holds_alternative<flow::VpnError>(vpn_flow()));
  EXPECT_EQ(std::get<flow::VpnError>(vpn_flow()).message, "vpn.connect_timeout: 60");
  EXPECT_EQ(last_notice(), R"({"screen":"preflight","error":"vpn.connect_timeout: 60"})");
}

TEST_F(ConnectFailureTest, PipeLostWhileConnected) {
  sign_in();
  peers::apply_named_script(service_, "closes", {.step = 100ms});
  ASSERT_TRUE(connect());
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }));
  ASSERT_TRUE(eventually([&] { return last_notice() == R"({"screen":"preflight","error":"vpn.service_lost"})"; }))
      << last_notice();
  const auto notices = state_changes();
  EXPECT_EQ(notices[notices.size() - 2], R"({"screen":"disconnecting"})");
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow())) << "the flow really ends disconnected";
  const auto flows = vpn_flow_events();
  EXPECT_NE(flows[flows.size() - 2].find("\"disconnecting\""), std::string::npos);
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Disconnected);
}

TEST_F(ConnectFailureTest, MidSessionSignInKeepsTheTunnel) {
  sign_in();
  std::vector<std::string> opened;
  std::mutex mu;
  auto handler = std::make_shared<const std::function<Expected<void>(const std::string&)>>(
      [&](const std::string& url) -> Expected<void> {
        std::lock_guard lock(mu);
        opened.push_back(url);
        return {};
      });
  with_manager([&](VpnManager& m) {
    m.set_web_auth_handler(handler);
    return 0;
  });
  peers::apply_named_script(service_, "web-auth", {.web_auth_url = "https://sso.zelvo.test/again"});
  ASSERT_TRUE(connect());
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnAuthRequired>(vpn_flow()); }));
  EXPECT_EQ(std::get<flow::VpnAuthRequired>(vpn_flow()).deadline, wall_.now_unix_s() + 180);
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Connected);
  EXPECT_TRUE(service_.received_commands("disconnect").empty());
  EXPECT_TRUE(with_manager([](VpnManager& m) { return m.reopen_web_auth(); }));
  std::lock_guard lock(mu);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://sso.zelvo.test/again", "https://sso.zelvo.test/again"}));
}

}  // namespace
}  // namespace pallacor::vpn

namespace pallacor::vpn {
namespace {

TEST_F(ConnectVpnTest, SlowConnectionInfoLeavesTheGatewayOut) {
  sign_in();
  peers::apply_named_script(service_, "slow-info");
  ASSERT_TRUE(connect());
  // The connected sequence asked and waits, at most 2 s on the clock.
  ASSERT_TRUE(eventually([&] { return service_.received_commands("get-connection-info").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return timer_.waiting() >= 2; }));  // with the heartbeat
  advance(2s);
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }));
  EXPECT_EQ(std::get<flow::VpnConnected>(vpn_flow()).gateway, std::nullopt);
  // The post-connect task's own request still gets the address and measures.
  ASSERT_TRUE(eventually([&] { return !world_.app->payloads_named("network:telemetry").empty(); }));
}

}  // namespace
}  // namespace pallacor::vpn

namespace pallacor::vpn {
namespace {

TEST_F(ConnectVpnTest, ReconnectKeepsTheTunnelAddress) {
  sign_in();
  peers::apply_named_script(service_, "reconnecting");
  ASSERT_TRUE(connect());
  const auto connected_flows = [&] {
    std::vector<std::string> out;
    for (const auto& f : vpn_flow_events())
      if (f.find(R"("state":"connected")") != std::string::npos) out.push_back(f);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return connected_flows().size() == 2; })) << ::testing::PrintToString(vpn_flow_events());
  for (const auto& f : connected_flows()) EXPECT_NE(f.find(R"("vpnIp":"10.8.0.2")"), std::string::npos) << f;
  EXPECT_EQ(std::get<flow::VpnConnected>(vpn_flow()).vpn_ip, "10.8.0.2");
}

}  // namespace
}  // namespace pallacor::vpn

namespace pallacor::vpn {
namespace {

// The connect's other ways, each from a signed-in session: what the gateway
// and the service see, and the error the user is shown.
struct ConnectCase {
  const char* name;
  std::function<void(ConnectFailureTest&, ConnectDeps&)> arrange;
  const char* error;  // nullptr: the connect is accepted
  std::vector<std::string> gateway;
  std::vector<std::string> service;  // the service's commands, heartbeats and later queries left out
  const char* config = nullptr;      // the profile "connect" carried, when checked
};

class ConnectCaseTest : public ConnectFailureTest, public ::testing::WithParamInterface<ConnectCase> {
 public:
  using ConnectFailureTest::expire_tokens;
  using ConnectFailureTest::expired;
  peers::GatewayDouble& gateway() { return gateway_; }
  peers::VpnServiceDouble& service() { return service_; }
  auth::testing::SignInWorld& world() { return world_; }
};

TEST_P(ConnectCaseTest, GatewayServiceAndError) {
  const auto& c = GetParam();
  sign_in();
  auto d = deps();
  c.arrange(*this, d);
  const auto done = connect(d);
  if (c.error) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(last_notice(), std::string(R"({"screen":"preflight","error":")") + c.error + "\"}");
  } else {
    ASSERT_TRUE(done) << done.error();
    // The connect's follow-up task (split DNS, latency, telemetry) ends
    // before the test does: it reads the test's clock.
    ASSERT_TRUE(eventually([&] { return !world_.app->payloads_named("network:telemetry").empty(); }));
  }
  EXPECT_EQ(gateway_paths(), c.gateway);
  std::vector<std::string> sent;
  for (const auto& cmd : service_commands()) {
    if (cmd == "set-cert" || cmd == "hello" || cmd == "connect") sent.push_back(cmd);
  }
  EXPECT_EQ(sent, c.service);
  if (c.config) {
    EXPECT_EQ(service_.received_commands("connect").at(0)["config"], c.config);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Connect, ConnectCaseTest,
    ::testing::Values(
        ConnectCase{"NotBackendMode", [](ConnectFailureTest&, ConnectDeps& d) { d.vpn_mode = "Backend"; }, nullptr,
                    {"/wan-ip", "/api/ccd"}, {"hello", "connect"}, ""},
        ConnectCase{"UserWithoutEmail",
                    [](ConnectFailureTest& fixture, ConnectDeps&) {
                      static_cast<ConnectCaseTest&>(fixture).world().with_session([](auth::AuthManager& a) {
                        a.user->email.clear();
                        return 0;
                      });
                    },
                    nullptr, {"/wan-ip", "/api/config", "/api/ccd"}, {"hello", "connect"}},
        ConnectCase{"ServiceRefusesWithoutText",
                    [](ConnectFailureTest& fixture, ConnectDeps&) {
                      static_cast<ConnectCaseTest&>(fixture).service().script("connect", peers::CommandScript().refuse());
                    },
                    "vpn.connect_failed", {"/wan-ip", "/api/config", "/api/cert", "/api/ccd"},
                    {"set-cert", "hello", "connect"}},
        ConnectCase{"ServiceRefusesWithText",
                    [](ConnectFailureTest& fixture, ConnectDeps&) {
                      static_cast<ConnectCaseTest&>(fixture).service().script(
                          "connect", peers::CommandScript().refuse("tun device busy"));
                    },
                    "vpn.connect_failed: tun device busy", {"/wan-ip", "/api/config", "/api/cert", "/api/ccd"},
                    {"set-cert", "hello", "connect"}},
        ConnectCase{"IdentityProviderUnreachableAtTheRenewal",
                    [](ConnectFailureTest& fixture, ConnectDeps&) {
                      auto& self = static_cast<ConnectCaseTest&>(fixture);
                      self.expire_tokens();
                      self.world().with_session([](auth::AuthManager& a) {
                        a.oidc_base = "https://127.0.0.1:1/realms/ovpn/protocol/openid-connect";
                        return 0;
                      });
                      self.gateway().enqueue("GET", "/api/config", ConnectCaseTest::expired());
                    },
                    "auth.idp_unreachable", {"/wan-ip", "/api/config"}, {}}),
    [](const ::testing::TestParamInfo<ConnectCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(ConnectFailureTest, ServiceUnreachable) {
  sign_in();
  with_manager([this](VpnManager& m) {
    auto options = ipc_options();
    options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(
        (dir_.path() / "nobody-listens.sock").string(), ::getuid());
    m = VpnManager(options, env());
    return 0;
  });
  const auto done = connect();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("vpn.service_unreachable")) << done.error();
  EXPECT_EQ(last_notice(), R"({"screen":"preflight","error":")" + done.error() + "\"}");
}

}  // namespace
}  // namespace pallacor::vpn
