/*
 * Runs the session report against in-memory state and stubbed probes, and checks the JSON it
 * returns. The fixture keeps the auth manager and the clock as members, so a test changes those
 * first and then passes freshly built states and environment to the collector. The last test needs
 * no runtime and compares constants and the binary hash directly.
 */
#include "diagnostics/session_report.h"

#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include "runtime/runtime_fixture.h"
#include "util/base64.h"

namespace pallacor::diagnostics {
namespace {

class SessionReportTest : public runtime::testing::RuntimeTest {
 protected:
  SessionStates states() {
    // Apart from the shared auth_, the parts are new on every call, so a test that wants other VPN
    // or RDP state must keep the returned struct and change that.
    return {auth_, vpn::vpn_manager_new(), runtime::make_async_shared<std::string>(""),
            runtime::make_async_shared<flow::NetworkTelemetry>(), rdp::RdpShared::create()};
  }
  SessionEnvironment env() {
    SessionEnvironment e;
    e.clock = &clock_;
    e.jwk_thumbprint = [] { return Expected<std::string>(unexpected("no key")); };
    e.device_key = [] { return Expected<std::shared_ptr<device_key::DeviceKey>>(unexpected("no key")); };
    // This probe throws where its neighbours return an error or an empty value, so the report must
    // also survive an exception; the signed-out test expects "tpm" to be null.
    e.tpm = []() -> device_key::TpmInfo { throw std::runtime_error("TBS gone"); };
    e.key_fallback = [] { return std::optional<std::string>(); };
    e.hostname = [] { return std::string("desk-7"); };
    e.snapshot = [] { return flow::FlowSnapshot{}; };
    return e;
  }
  static std::string token_with(const std::string& payload) {
    return "eyJhbGciOiJFUzI1NiJ9." + util::base64url_encode(payload) + ".c2ln";
  }

  std::shared_ptr<auth::SharedAuthManager> auth_ = runtime::make_async_shared<auth::AuthManager>();
  util::FakeClock clock_{1'700'000'000'000};
};

TEST_F(SessionReportTest, SignedOutReportHasItsFallbacks) {
  auth_->value.client_id = "pallacor-native";
  const auto report = run(collect_session_info(states(), env()));
  EXPECT_EQ(report["auth"]["authenticated"], false);
  EXPECT_EQ(report["auth"]["email"], nullptr);
  EXPECT_EQ(report["auth"]["clientId"], "pallacor-native");
  const auto& s = report["security"];
  EXPECT_EQ(s["tokenExpiresIn"], nullptr);
  EXPECT_EQ(s["acrCurrent"], nullptr);
  EXPECT_EQ(s["leaseId"], nullptr);
  EXPECT_EQ(s["serviceHeartbeatOk"], false);
  EXPECT_EQ(s["vpnState"], "disconnected");
  EXPECT_EQ(s["dpopKeyThumbprint"], "");
  EXPECT_EQ(s["cspDigest"].get<std::string>().size(), 64u);
  // Pins the member count, so a field added to or dropped from the security section fails here
  // even if no line above names it.
  EXPECT_EQ(s.size(), 13u);
  EXPECT_EQ(report["device"],
            util::JsonValue::parse(R"({"error":"no key","keyFallback":null,"name":"desk-7","tpm":null})"));
  EXPECT_EQ(report["vpn"], util::JsonValue::parse(R"({"phase":"disconnected"})"));
  EXPECT_EQ(report["rdp"]["status"], "not_loaded");
  EXPECT_EQ(report["wanIp"], "");
}

TEST_F(SessionReportTest, ExpiryAndAcrFromTheAccessToken) {
  struct Case {
    std::string payload;
    util::JsonValue acr;
  };
  for (const auto& c : {Case{R"({"acr":"  1 "})", "1"}, Case{R"({"acr":2})", "2"}, Case{R"({"acr":""})", nullptr}}) {
    auth_->value.access_token = token_with(c.payload);
    auth_->value.expires_at_ms = clock_.now_unix_ms() - 90'000;
    // The expiry is 90,000 ms behind the clock, which gives -90 whole seconds: an expired token is
    // reported as negative, not cut to zero. The acr is trimmed ("  1 " becomes "1"), a number
    // becomes text, and an empty one becomes null.
    const auto report = run(collect_session_info(states(), env()));
    EXPECT_EQ(report["security"]["tokenExpiresIn"], -90);
    EXPECT_EQ(report["security"]["acrCurrent"], c.acr) << c.payload;
  }
}

TEST(SessionReportFacts, PolicyDigestAndBinaryHash) {
  // The report's copy is the policy the application context serves.
  EXPECT_EQ(kContentSecurityPolicy, app_context::content_security_policy());
  EXPECT_EQ(kContentSecurityPolicy.size(), 236u);
  EXPECT_EQ(binary_hash().size(), 64u);
  // Two calls must agree, since the hash describes one unchanging binary.
  EXPECT_EQ(binary_hash(), binary_hash());
}

}  // namespace
}  // namespace pallacor::diagnostics
