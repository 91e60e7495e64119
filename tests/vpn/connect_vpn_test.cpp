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
  EXPECT_EQ(service_.received_commands("connect").at(0)["config"],
            "client\nremote vpn.gateway.test 1194");

  // The tunnel's way: connecting{resolving}, connecting{tunnel_up}, then
  // connected with the gateway the service reported.
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }));
  const auto connected = std::get<flow::VpnConnected>(vpn_flow());
  EXPECT_EQ(connected, (flow::VpnConnected{wall_.now_unix_s(), "vpn.zelvo.test", "10.8.0.2", "127.0.0.1"}));
  // (The service's own "connecting" repeats the first.)
  const auto flows = vpn_flow_events();
  ASSERT_EQ(flows.size(), 4u);
  EXPECT_NE(flows[0].find(R"("step":"resolving")"), std::string::npos) << flows[0];
  EXPECT_NE(flows[1].find(R"("step":"resolving")"), std::string::npos) << flows[1];
  EXPECT_NE(flows[2].find(R"("step":"tunnel_up")"), std::string::npos) << flows[2];
  EXPECT_NE(flows[3].find(R"("state":"connected")"), std::string::npos) << flows[3];
  EXPECT_EQ(state_changes(), (std::vector<std::string>{R"({"screen":"connecting"})",
                                                       R"({"screen":"connecting","error":null})",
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
