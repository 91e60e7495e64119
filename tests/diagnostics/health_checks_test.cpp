/*
 * Checks how health targets are derived, how one endpoint is probed, and how the records are
 * ordered and written as JSON. Target forming and JSON output are tested as plain functions. The
 * probes run on the runtime fixture against local servers, with the real client options except for
 * the time limit. A probe hands back the position it was given along with its record, and the last
 * test shows that a full run returns records in the order of its targets.
 */
#include "diagnostics/health_checks.h"
#include "diagnostics/bundle_assembly.h"

#include <gtest/gtest.h>

#include "loopback_http.h"
#include "runtime/runtime_fixture.h"

namespace pallacor::diagnostics {
namespace {

using namespace std::chrono_literals;

// The realm holds a space and the API endpoint a port and a path, so the target tests can see what
// becomes of each.
brand::BrandConfig brand_with(std::string keycloak_url, std::string auth_url) {
  brand::BrandConfig b;
  b.keycloak.url = std::move(keycloak_url);
  b.keycloak.realm = "Zelvo Realm";
  b.vpn.auth_url = std::move(auth_url);
  b.api.ccd_endpoint = "https://gw.example.com:8443/api/ccd";
  return b;
}

TEST(HealthTargets, FormedFromBrandAndUpdater) {
  // Zero, one or two trailing slashes on the base URL must give the same address, with exactly one
  // slash before "realms".
  for (const char* url : {"https://idp.example.com", "https://idp.example.com/", "https://idp.example.com//"}) {
    const auto t = health_targets(brand_with(url, "https://vpn.example.com/auth/"), std::nullopt);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].label, "Keycloak SSO");
    // The space in the realm is kept as it is, not percent-encoded.
    EXPECT_EQ(t[0].url, "https://idp.example.com/realms/Zelvo Realm/.well-known/openid-configuration");
    EXPECT_EQ(t[1].label, "CCD API");
    // Only the scheme and host survive: the port 8443 and the path /api/ccd are both dropped
    // before /health is added.
    EXPECT_EQ(t[1].url, "https://gw.example.com/health");
    EXPECT_EQ(t[2].label, "VPN Auth oauth2");
    // Here the path is kept, so /auth/ is followed by ready.
    EXPECT_EQ(t[2].url, "https://vpn.example.com/auth/ready");
  }
  const auto four = health_targets(brand_with("https://i", "https://v"), "https://updates.example.com/latest.json");
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3].label, "Update Server");
  EXPECT_EQ(four[3].url, "https://updates.example.com/latest.json");

  using util::JsonValue;
  EXPECT_EQ(first_updater_endpoint(JsonValue::parse(R"({"plugins":{"updater":{"endpoints":["a","b"]}}})")), "a");
  // Each step of the path is missing in turn, and the last case has a number where a string is
  // expected. All give no endpoint rather than an exception.
  for (const char* none :
       {R"({})", R"({"plugins":{}})", R"({"plugins":{"updater":{}}})", R"({"plugins":{"updater":{"endpoints":[]}}})",
        R"({"plugins":{"updater":{"endpoints":[1]}}})"}) {
    EXPECT_EQ(first_updater_endpoint(JsonValue::parse(none)), std::nullopt) << none;
  }
}

class HealthProbeTest : public runtime::testing::RuntimeTest {
 protected:
  // Starts from the options the diagnostics really use, so the user agent and redirect handling
  // under test are the real ones. Only the total limit changes, to keep the timeout tests short.
  std::shared_ptr<const http::HttpClient> client(std::chrono::milliseconds total = 5000ms) {
    auto o = diagnostics_client_options();
    o.total_timeout = total;
    return std::make_shared<const http::HttpClient>(rt_.blocking_executor(), o);
  }
  // The 7 is arbitrary; it only has to come back unchanged, because a caller uses the position to
  // put a finished record in its place.
  HealthCheck probe(const std::string& url, std::shared_ptr<const http::HttpClient> c) {
    auto [position, check] = run(probe_endpoint(7, "L", url, std::move(c)));
    EXPECT_EQ(position, 7u);
    return check;
  }
};

TEST_F(HealthProbeTest, StatusDecidesOkAndNoErrorWhenAnAnswerCame) {
  testing::LoopbackHttp server;
  struct Case {
    std::string path;
    bool ok;
    int status;
  };
  // 204 and 304 count as healthy, 404 and 503 do not. /moved answers 302 towards /204, and the
  // recorded 204 shows that the redirect was followed.
  for (const Case& c : {Case{"/200", true, 200}, Case{"/204", true, 204}, Case{"/304", true, 304},
                        Case{"/404", false, 404}, Case{"/503", false, 503}, Case{"/moved", true, 204}}) {
    const auto check = probe(server.url(c.path), client());
    EXPECT_EQ(check.ok, c.ok) << c.path;
    EXPECT_EQ(check.status_code, c.status) << c.path;
    // A 404 or 503 is still an answer, so it makes the record not ok but leaves the error empty.
    EXPECT_EQ(check.error, std::nullopt) << c.path;
    EXPECT_TRUE(check.latency_ms.has_value());
  }
  // The record is ignored; this request only lets the server note the user agent.
  probe(server.url("/agent"), client());
  EXPECT_EQ(server.agent(), "zelvo-gateway-diagnostics/1.0");
}

TEST_F(HealthProbeTest, SilentServerTimesOutAtTheLimit) {
  testing::SilentServer silent;
  // The connection itself succeeds, so what runs out is the wait for an answer.
  const auto check = probe(silent.url(), client(300ms));
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.status_code, std::nullopt);
  EXPECT_EQ(check.error, "timeout");
  // The bound sits 50 ms below the limit to allow for timer rounding, and value_or(0) makes a
  // missing latency fail the check.
  EXPECT_GE(check.latency_ms.value_or(0), 250u);
}

TEST_F(HealthProbeTest, UnreachableAndMalformedTargets) {
  // A label longer than 63 characters fails in the local resolver itself,
  // so no name query leaves the machine.
  const auto unresolvable = probe("http://" + std::string(64, 'a') + ".invalid/", client());
  EXPECT_EQ(unresolvable.error, "connect failed");
  EXPECT_EQ(unresolvable.status_code, std::nullopt);
  // The time is recorded even though no answer came.
  EXPECT_TRUE(unresolvable.latency_ms.has_value());

  const auto bad_scheme = probe("ftp://127.0.0.1/", client());
  EXPECT_FALSE(bad_scheme.ok);
  ASSERT_TRUE(bad_scheme.error.has_value());
  // The exact wording is left open; it must only differ from the text for a failed connection.
  EXPECT_NE(*bad_scheme.error, "connect failed");
}

TEST(HealthChecksJson, ClientFailureRecordsSortedAndRedacted) {
  const auto checks = client_failure_checks(
      {{"VPN Auth oauth2", "https://vpn.example.com/oauth2/ready"}, {"CCD API", "https://gw/health?x=1"}});
  const auto text = health_checks_json(checks);
  ASSERT_TRUE(text.has_value());
  // The keys are in alphabetical order but the records keep the order they were given. The first
  // URL is replaced whole, while the second loses only its query.
  EXPECT_EQ(*text, R"([
  {
    "error": "client init failed",
    "label": "VPN Auth oauth2",
    "latencyMs": null,
    "ok": false,
    "statusCode": null,
    "url": "[redacted]"
  },
  {
    "error": "client init failed",
    "label": "CCD API",
    "latencyMs": null,
    "ok": false,
    "statusCode": null,
    "url": "https://gw/health?[redacted]"
  }
])");
}

}  // namespace
}  // namespace pallacor::diagnostics

namespace pallacor::diagnostics {
namespace {

TEST_F(HealthProbeTest, AllTargetsProbedTogetherComeBackInTargetOrder) {
  testing::LoopbackHttp server;
  testing::SilentServer silent;
  // The silent target finishes last; the records still follow the list.
  const std::vector<HealthTarget> targets = {
      {"slow", silent.url()}, {"a", server.url("/204")}, {"b", server.url("/404")}};
  // The 300 ms limit ends the silent probe; the two local answers should arrive well within it.
  const auto checks = run(run_health_checks(targets, client(300ms)));
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].label, "slow");
  EXPECT_EQ(checks[0].error, "timeout");
  EXPECT_EQ(checks[1].status_code, 204);
  EXPECT_EQ(checks[2].status_code, 404);
}

}  // namespace
}  // namespace pallacor::diagnostics
