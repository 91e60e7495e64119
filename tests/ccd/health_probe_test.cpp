// The unauthenticated /health probe against the gateway double.
#include "ccd/health_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

using HealthProbeTest = testing::GatewayClientTest;

TEST(HealthUrl, SchemeAndHostOnly) {
  const auto text = [](std::string_view endpoint) {
    auto u = health_url(endpoint);
    return u ? *u : "error " + u.error();
  };
  EXPECT_EQ(text("https://gateway.test:8443/api/ccd?x=1#f"), "https://gateway.test/health");
  EXPECT_EQ(text("https://GATEWAY.test"), "https://gateway.test/health");
  EXPECT_EQ(text("https://[::1]:8443/api/ccd"), "https://[::1]/health");
  // Credentials in the endpoint never travel with the unauthenticated probe.
  EXPECT_EQ(text("https://ops:secret@gateway.test/api/ccd"), "https://gateway.test/health");
  const std::string bad = text("not a url");
  EXPECT_TRUE(bad.starts_with("error invalid CCD URL: ") && bad.size() > 23) << bad;
  // A URL of another scheme is a URL; the probe's own rule is that it has
  // no host.
  EXPECT_EQ(text("mailto:ops@gw.example"), "error CCD URL has no host");
  EXPECT_EQ(text("urn:isbn:123"), "error CCD URL has no host");
}

TEST_F(HealthProbeTest, ProbesTheDefaultPortOfTheHostWithoutAuthorization) {
  // The endpoint names port 8443; the probe goes to port 443, which only the
  // mapping to the double answers.
  auto c = client(peers::GatewayDouble::url("/api/config"), "https://gateway.test:8443/api/ccd");
  const auto r = run(check_health(*c));
  EXPECT_TRUE(r.has_value()) << r.error();
  const auto log = gateway_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/health");
  EXPECT_EQ(log[0].header("Host"), "gateway.test");
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[0].header("DPoP"), std::nullopt);
}

TEST_F(HealthProbeTest, StatusDecides) {
  struct Case {
    peers::ScriptedAnswer answer;
    std::string error;  // empty: healthy
  };
  const Case cases[] = {
      {answer(204, ""), ""},
      {text_answer(200, std::string(100000, 'x')), ""},
      {peers::ScriptedAnswer{301, {{"Location", "https://elsewhere.test/health"}}, "", "text/plain"}, "HTTP 301"},
      {answer(503, ""), "HTTP 503"},
      {answer(404, ""), "HTTP 404"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer.status);
    gateway_.enqueue("GET", "/health", k.answer);
    const auto r = run(check_health(*c));
    if (k.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

TEST_F(HealthProbeTest, TransportFailures) {
  http::ClientOptions closed = trust();
  closed.connect_to = {"gateway.test:443:127.0.0.1:1"};
  http::ClientOptions untrusted = trust();
  untrusted.extra_ca_pem.clear();
  http::ClientOptions hurried = trust();
  hurried.total_timeout = std::chrono::milliseconds(50);
  gateway_.enqueue("GET", "/health",
                   peers::ScriptedAnswer{200, {}, "ok", "text/plain", false, 4096, std::chrono::milliseconds(400)});
  struct Case {
    const char* what;
    http::ClientOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"nobody listens", closed, "connection refused"},
      {"certificate not trusted", untrusted, "connection refused"},
      {"no answer in time", hurried, "timeout"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = client(peers::GatewayDouble::url("/api/config"), peers::GatewayDouble::url("/api/ccd"),
                    testing::test_auth_headers(), k.options);
    const auto r = run(check_health(*c));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), k.error);
  }
  // A scheme the client refuses fails before any connection.
  auto plain = client(peers::GatewayDouble::url("/api/config"), "http://gateway.test/api/ccd");
  const auto r = run(check_health(*plain));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
}

}  // namespace
}  // namespace pallacor::ccd
