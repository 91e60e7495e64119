// Client-certificate enrolment against the gateway double (which issues
// from its own CA) and the VPN service double (which takes "set-cert").
#include "vpn/client_certificate.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client_fixture.h"
#include "lib/connection_log.h"
#include "lib/log_capture.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "testkit/temp_dir.h"
#include "util/json.h"
#include "vpn_service_double.h"

namespace pallacor::ccd {
namespace {

using namespace std::chrono_literals;
using namespace pallacor::vpn;  // the enrolment step, a step of the VPN connect
using Kind = CertOutcome::Kind;

machine_id::DeviceIdentity hardware_device() { return {"m-1", "DESKTOP-1", "windows", "hardware"}; }

// The gateway client's fixture plus the VPN service double and a pipe
// client for it (not yet connected).
class ClientCertificateTest : public testing::GatewayClientTest {
 protected:
  ClientCertificateTest() {
    vpn_ipc::VpnIpcOptions options;
    options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket_path(), ::getuid());
    options.reply_timeout = 5s;
    options.heartbeat_period = 1h;
    pipe_.emplace(runtime_.executor(), options);
    events_before_ = lib::connection_log().events().size();
  }

  std::string socket_path() const { return (dir_.path() / "vpn.sock").string(); }

  void connect_pipe() {
    auto r = run(pipe_->connect_service_pipe());
    ASSERT_TRUE(r) << r.error();
  }

  CertOutcome enrol(const CcdClient& c, machine_id::DeviceIdentity device = hardware_device()) {
    return run(
        request_client_certificate(c, testing::kAccessToken, "DPoP", "alice@example.com", std::move(device), *pipe_));
  }
  CertOutcome enrol() { return enrol(*client()); }

  // The connection-log "enrollment" events since the last mark.
  std::vector<std::string> enrollment_events() const {
    std::vector<std::string> out;
    const auto all = lib::connection_log().events();
    for (std::size_t i = events_before_; i < all.size(); ++i)
      if (all[i].kind == "enrollment") out.push_back(all[i].detail);
    return out;
  }

  testkit::TempDir dir_;
  peers::VpnServiceDouble service_{socket_path()};
  std::optional<vpn_ipc::VpnIpcClient> pipe_;
  std::size_t events_before_ = 0;
};

bool key_matches_certificate(const std::string& key_pem, const std::string& cert_pem) {
  BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  const bool ok = key != nullptr && cert != nullptr && X509_check_private_key(cert, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TEST_F(ClientCertificateTest, IssuedCertificateIsRecordedAndInstalledWithItsKey) {
  connect_pipe();
  EXPECT_EQ(enrol(), CertOutcome::installed());

  // The request: authorized, a CSR and the device description in name order.
  const auto requests = gateway_.requests_to("/api/cert");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "DPoP at-1");
  EXPECT_EQ(requests[0].dpop_error, "");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto body = util::JsonValue::parse(requests[0].body);
  EXPECT_TRUE(body["csr"].get<std::string>().starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(requests[0].body.substr(requests[0].body.find("\"device\":")),
            R"("device":{"key_protection":"hardware","machine_id":"m-1","name":"DESKTOP-1","platform":"windows"}})");

  // The hand-over: the double's certificate for our key, and its CA.
  const auto set_cert = service_.received_commands("set-cert");
  ASSERT_EQ(set_cert.size(), 1u);
  const auto& params = set_cert[0];
  const std::string cert = params.value("cert", "");
  const std::string key = params.value("key", "");
  EXPECT_EQ(params.value("ca", ""), gateway_.ca_pem());
  EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(key_matches_certificate(key, cert));

  const auto summary = lib::connection_log().get_latest("certificate");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->value("subject", ""), "CN=zelvo-gateway-client");
  EXPECT_EQ(summary->value("issuer", ""), "CN=Gateway Double Test CA");
  EXPECT_EQ(summary->value("serial", ""), "0080");  // the double's first serial
  EXPECT_EQ(summary->value("key", ""), "ECDSA P-256");
  EXPECT_TRUE(summary->contains("not_before") && summary->contains("not_after"));
  EXPECT_EQ(lib::connection_log().get_latest("device_key"), (util::JsonValue{{"protection", "hardware"}}));
  EXPECT_EQ(enrollment_events(), std::vector<std::string>{"device d1 (hardware)"});
  EXPECT_EQ(ccd_lines(spdlog::level::info),
            (std::vector<std::string>{"[ccd] Device certificate for device d1 (hardware)",
                                      "[ccd] Client cert sent to VPN service for External PKI (a***@example.com)"}));

  // The key went to the service only: not to the gateway, not to any log.
  const auto key_body = key.substr(key.find('\n') + 1, 40);
  EXPECT_EQ(requests[0].body.find(key_body), std::string::npos);
  for (const auto& r : capture_.records()) EXPECT_EQ(r.message.find(key_body), std::string::npos) << r.message;
  EXPECT_EQ(util::to_text(lib::connection_log().connection_log_json()).find(key_body), std::string::npos);
}

TEST_F(ClientCertificateTest, TwoEnrolmentsUseTwoKeys) {
  connect_pipe();
  ASSERT_EQ(enrol(), CertOutcome::installed());
  ASSERT_EQ(enrol(), CertOutcome::installed());
  const auto set_cert = service_.received_commands("set-cert");
  ASSERT_EQ(set_cert.size(), 2u);
  EXPECT_NE(set_cert[0].value("key", ""), set_cert[1].value("key", ""));
  const auto requests = gateway_.requests_to("/api/cert");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(util::JsonValue::parse(requests[0].body)["csr"], util::JsonValue::parse(requests[1].body)["csr"]);
}

TEST_F(ClientCertificateTest, AnswerChecks) {
  connect_pipe();
  const std::string cert = gateway_.ca_pem();  // any certificate will do for the checks
  const auto with_cert = [&](std::string rest) {
    return "{\"cert\":" + util::to_text(util::JsonValue(cert)) + rest + "}";
  };
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    CertOutcome outcome;
    std::optional<std::string> ca_sent;  // none: no set-cert
    std::vector<std::string> events;
  };
  const std::string user_cert = "user certificate (no device registration)";
  const Case cases[] = {
      {"ca null is sent empty", answer(201, with_cert(",\"ca\":null")), CertOutcome::installed(), "", {user_cert}},
      {"key null is no key",
       answer(200, with_cert(",\"key\":null,\"ca\":\"C\"")),
       CertOutcome::installed(),
       "C",
       {user_cert}},
      {"numeric slug is no slug",
       answer(201, with_cert(",\"device\":{\"slug\":7}")),
       CertOutcome::installed(),
       "",
       {user_cert}},
      {"server-made key",
       answer(201, with_cert(",\"key\":\"-----BEGIN PRIVATE KEY-----\"")),
       CertOutcome::failed(std::string(kServerSentKey)),
       std::nullopt,
       {user_cert}},
      {"server-made key of another kind",
       answer(201, with_cert(",\"key\":{}")),
       CertOutcome::failed(std::string(kServerSentKey)),
       std::nullopt,
       {user_cert}},
      {"wrong member name",
       answer(201, "{\"certificate\":\"x\"}"),
       CertOutcome::failed(std::string(kNoCertField)),
       std::nullopt,
       {}},
      {"cert not a text",
       answer(201, "{\"cert\":7}"),
       CertOutcome::failed(std::string(kNoCertField)),
       std::nullopt,
       {}},
      {"not an object", answer(200, "[]"), CertOutcome::failed(std::string(kNoCertField)), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sent_before = service_.received_commands("set-cert").size();
    events_before_ = lib::connection_log().events().size();
    gateway_.enqueue("POST", "/api/cert", c.answer);
    EXPECT_EQ(enrol(), c.outcome);
    const auto sent = service_.received_commands("set-cert");
    if (c.ca_sent) {
      ASSERT_EQ(sent.size(), sent_before + 1);
      EXPECT_EQ(sent.back().value("ca", "?"), *c.ca_sent);
      EXPECT_EQ(sent.back().value("cert", ""), cert);
    } else {
      EXPECT_EQ(sent.size(), sent_before);
    }
    EXPECT_EQ(enrollment_events(), c.events);
  }

  // A server-made key is refused only after the summary was recorded.
  lib::connection_log().set_latest("certificate", nullptr);
  gateway_.enqueue("POST", "/api/cert", answer(201, with_cert(",\"key\":\"k\"")));
  enrol();
  EXPECT_EQ(lib::connection_log().get_latest("certificate")->value("issuer", ""), "CN=Gateway Double Test CA");

  // A body that is not JSON fails with the reader's message.
  gateway_.enqueue("POST", "/api/cert", answer(201, "{\"cert\":"));
  const auto unreadable = enrol();
  EXPECT_EQ(unreadable.kind, Kind::failed);
  EXPECT_NE(unreadable.error.find("line 1"), std::string::npos) << unreadable.error;
}

TEST_F(ClientCertificateTest, RefusalMatrix) {
  connect_pipe();
  struct Case {
    int status;
    std::string body;
    CertOutcome outcome;
    std::string event;
    std::string warning;
  };
  const Case cases[] = {
      {403, R"({"detail":{"reason":"device_limit"}})", CertOutcome::refused("ccd.device_limit"),
       "refused: HTTP 403 device_limit", R"([ccd] /api/cert refused (403 Forbidden): {"reason":"device_limit"})"},
      {403, "{}", CertOutcome::refused("ccd.cert_refused"), "refused: HTTP 403 ",
       "[ccd] /api/cert refused (403 Forbidden): null"},
      {403, R"({"detail":{"reason":"weird"}})", CertOutcome::refused("ccd.cert_refused: weird"),
       "refused: HTTP 403 weird", R"([ccd] /api/cert refused (403 Forbidden): {"reason":"weird"})"},
      {500, "oops", CertOutcome::not_installed(), "refused: HTTP 500 ",
       "[ccd] /api/cert refused (500 Internal Server Error): null"},
      // Not a token problem here: the body's reason decides.
      {401, R"({"detail":"Device revoked"})", CertOutcome::refused("ccd.device_revoked"),
       "refused: HTTP 401 device_revoked", "[ccd] /api/cert refused (401 Unauthorized): Device revoked"},
      {401, R"({"detail":"Token expired"})", CertOutcome::not_installed(), "refused: HTTP 401 ",
       "[ccd] /api/cert refused (401 Unauthorized): Token expired"},
      {409, R"({"detail":"user bob@example.com not verified"})", CertOutcome::refused("ccd.email_not_verified"),
       "refused: HTTP 409 email_not_verified",
       "[ccd] /api/cert refused (409 Conflict): user b***@example.com not verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    events_before_ = lib::connection_log().events().size();
    capture_.clear();
    gateway_.enqueue("POST", "/api/cert", answer(c.status, c.body));
    EXPECT_EQ(enrol(), c.outcome);
    EXPECT_EQ(enrollment_events(), std::vector<std::string>{c.event});
    EXPECT_EQ(ccd_lines(spdlog::level::warn), std::vector<std::string>{c.warning});
  }
  EXPECT_TRUE(service_.received_commands("set-cert").empty());
}

TEST_F(ClientCertificateTest, ServiceRefusalLeavesTheCertificateUninstalled) {
  connect_pipe();
  service_.script("set-cert", peers::CommandScript().refuse("bad \"cert\"").only(1));
  EXPECT_EQ(enrol(), CertOutcome::not_installed());
  service_.script("set-cert", peers::CommandScript().refuse().only(1));
  EXPECT_EQ(enrol(), CertOutcome::not_installed());
  EXPECT_EQ(ccd_lines(spdlog::level::warn), (std::vector<std::string>{R"([ccd] set-cert rejected: "bad \"cert\"")",
                                                                      "[ccd] set-cert rejected: (no error text)"}));
  // Issued all the same: the record of it stays.
  EXPECT_EQ(enrollment_events(), (std::vector<std::string>{"device d1 (hardware)", "device d1 (hardware)"}));
}

TEST_F(ClientCertificateTest, ClosedPipeLeavesTheCertificateUninstalled) {
  EXPECT_EQ(enrol(), CertOutcome::not_installed());
  EXPECT_EQ(ccd_lines(spdlog::level::warn),
            std::vector<std::string>{"[ccd] set-cert rejected: \"Not connected to VPN service\""});
}

TEST_F(ClientCertificateTest, NothingIsSentWhenTheRequestCannotBeMade) {
  connect_pipe();
  EXPECT_EQ(enrol(*client(std::nullopt)), CertOutcome::not_installed());
  EXPECT_EQ(enrol(*client("not a url")).kind, Kind::failed);
  const AuthHeaderSource no_proof = [](std::string_view, std::string_view, std::string_view,
                                       std::string_view) -> Expected<AuthHeaders> {
    return unexpected("auth.dpop_proof_failed: no key");
  };
  const auto unsigned_client =
      client(peers::GatewayDouble::url("/api/config"), peers::GatewayDouble::url("/api/ccd"), no_proof);
  EXPECT_EQ(enrol(*unsigned_client), CertOutcome::failed("auth.dpop_proof_failed: no key"));
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_TRUE(enrollment_events().empty());
}

TEST_F(ClientCertificateTest, UnreachableGatewayFailsWithTheTransportMessage) {
  gateway_.stop();
  const auto outcome = enrol();
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_TRUE(enrollment_events().empty());
}

}  // namespace
}  // namespace pallacor::ccd
