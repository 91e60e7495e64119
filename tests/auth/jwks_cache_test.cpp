// Key-set cache ages and fetch rules, against the HTTPS double on a fake
// clock.
#include <gtest/gtest.h>

#include "auth/auth_manager.h"
#include "auth/jwks_cache.h"
#include "gateway_double.h"
#include "runtime/runtime.h"
#include "testkit/jwt_minter.h"

namespace pallacor::auth {
namespace {

using namespace std::chrono_literals;
using util::JsonValue;

constexpr const char* kCertsPath = "/realms/ovpn/protocol/openid-connect/certs";

// Each test gets its own server, clock and session, so the key cache starts empty and the request
// count at 0. A test queues a key set before the verification that should fetch it, moves the
// clock, and tells a cached answer from a fetch by counting requests to the key-set path.
class JwksCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    runtime_.start();
    AuthEnvironment env;
    env.clock = &clock_;
    // Fails whenever it is called. Verifications below still succeed, so neither fetching the key
    // set nor checking a token needs a proof.
    env.make_proof = [](auto, auto, auto, auto) -> Expected<std::string> { return unexpected("unused"); };
    env.idp_client_options.extra_ca_pem = server_.ca_pem();
    env.idp_client_options.connect_to = server_.connect_to();
    auth_ = auth_manager_new({"https://gateway.test", "ovpn", "client", "https://gateway.test/cb"}, std::nullopt,
                             runtime_.blocking_executor(), std::move(env));
  }
  void TearDown() override {
    // The runtime is stopped and joined first, so no session work still runs when the server goes.
    // Tests of an outage have stopped the server already, so this stop can be the second one.
    runtime_.stop();
    runtime_.join();
    server_.stop();
  }

  // The key set served next: the given minters' public keys.
  void serve(std::vector<const testkit::JwtMinter*> minters, int status = 200) {
    JsonValue keys = JsonValue::array();
    for (auto* m : minters) keys.push_back(m->public_jwk());
    serve_text(util::to_text(JsonValue{{"keys", keys}}), status);
  }
  void serve_text(std::string body, int status = 200) {
    peers::ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    server_.enqueue("GET", kCertsPath, a);
  }

  // exp counts from the fake clock at the moment of the call. Tests mint a new token after each
  // long step, because one kept across an hour would fail as expired and say nothing about the
  // cache.
  std::string token(const testkit::JwtMinter& m) {
    return m.sign(JsonValue{{"sub", "s"},
                            {"email", "e@x"},
                            {"azp", "client"},
                            {"iss", "https://gateway.test/realms/ovpn"},
                            {"exp", clock_.now_unix_s() + 300}});
  }
  Expected<UserInfo> verify(const std::string& t) { return runtime_.block_on(verify_access_token(auth_, t)); }
  std::size_t fetches() { return server_.requests_to(kCertsPath).size(); }

  peers::GatewayDouble server_;
  runtime::Runtime runtime_;
  util::FakeClock clock_;
  AuthManager auth_;
  testkit::JwtMinter k1_{"ES256", "k1"};
  testkit::JwtMinter k2_{"ES256", "k2"};
};

TEST_F(JwksCacheTest, RefetchAtTheHourAndNotBefore) {
  serve({&k1_});
  ASSERT_TRUE(verify(token(k1_)));
  EXPECT_EQ(fetches(), 1u);
  // One millisecond short of 3600 s. The next step makes the keys exactly an hour old, which is
  // enough for a fetch.
  clock_.advance(3'599'999ms);
  ASSERT_TRUE(verify(token(k1_)));
  EXPECT_EQ(fetches(), 1u) << "fresh keys holding the kid need no request";
  clock_.advance(1ms);
  serve({&k1_});
  ASSERT_TRUE(verify(token(k1_)));
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(JwksCacheTest, UnknownKidFetchesOnceAndAttemptsAreSpacedSixSeconds) {
  serve({&k1_});
  ASSERT_TRUE(verify(token(k1_)));
  // Moves past the spacing after the first fetch; otherwise the unknown kid could not bring a
  // request.
  clock_.advance(10s);
  serve({&k1_, &k2_});
  ASSERT_TRUE(verify(token(k2_))) << "a new kid brings a fetch";
  EXPECT_EQ(fetches(), 2u);

  testkit::JwtMinter k3("ES256", "k3");
  // The last attempt was at 10 s, so it is now 16 s. The gap must be more than 6000 ms: 6000 is
  // refused, 6001 is let through.
  clock_.advance(6s);
  EXPECT_EQ(verify(token(k3)).error(), "No matching JWKS signing key found");
  EXPECT_EQ(fetches(), 2u) << "6 s after the last attempt is not enough";
  clock_.advance(1ms);
  serve({&k1_, &k3});
  EXPECT_TRUE(verify(token(k3)));
  EXPECT_EQ(fetches(), 3u);
}

TEST_F(JwksCacheTest, OutageGraceUpToTwoHours) {
  serve({&k1_});
  ASSERT_TRUE(verify(token(k1_)));
  server_.stop();
  // At this age a fetch is tried and fails, and the old keys still serve. That failed attempt also
  // starts the spacing, which is why the next check, 1 ms later, reports the rate limit and not a
  // failed fetch.
  clock_.advance(7200s);
  EXPECT_TRUE(verify(token(k1_))) << "keys exactly 7200 s old are still used";
  clock_.advance(1ms);
  EXPECT_EQ(verify(token(k1_)).error(), "JWKS refresh rate-limited and cache hard-expired");
  // Now 6001 ms after the failed attempt, so a new fetch is tried and its own error comes through.
  clock_.advance(6s);
  auto failed = verify(token(k1_));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("JWKS refresh failed and cache hard-expired: JWKS fetch failed: "))
      << failed.error();
}

TEST_F(JwksCacheTest, FirstVerificationWithoutProvider) {
  server_.stop();
  auto first = verify(token(k1_));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("JWKS refresh failed and cache hard-expired: JWKS fetch failed: "));
  // A failed attempt counts for the spacing even with nothing cached: 5 s later no request is
  // made.
  clock_.advance(5s);
  EXPECT_EQ(verify(token(k1_)).error(), "JWKS refresh rate-limited and cache hard-expired");
}

TEST_F(JwksCacheTest, AnswersAreReadWhateverTheirStatus) {
  serve_text("<html>oops</html>", 500);
  auto html = verify(token(k1_));
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("JWKS refresh failed and cache hard-expired: JWKS parse failed: "))
      << html.error();
  clock_.advance(7s);
  serve({&k1_}, 500);
  EXPECT_TRUE(verify(token(k1_))) << "a valid key-set document counts whatever the status";

  // The cached keys reach exactly one hour, so the empty set is fetched. It is a valid document
  // and replaces them, so k1 is no longer found, although an outage at this age would have left it
  // usable.
  clock_.advance(3600s);
  serve_text(R"({"keys":[]})");
  EXPECT_EQ(verify(token(k1_)).error(), "No matching JWKS signing key found");
}

TEST_F(JwksCacheTest, FailureOnCachedKeysForcesOneRefetch) {
  serve({&k1_});
  ASSERT_TRUE(verify(token(k1_)));
  // Same kid, another key: the provider rotated it.
  testkit::JwtMinter rotated("ES256", "k1");
  // The cached key is young and its kid matches, so the failed signature is what asks for the
  // refetch. The 7 s keep the spacing from blocking it.
  clock_.advance(7s);
  serve({&rotated});
  EXPECT_TRUE(verify(token(rotated)));
  EXPECT_EQ(fetches(), 2u);

  // A bad signature within the spacing: the same keys again, the same error.
  std::string bad = token(k1_);
  // The clock has not moved since the refetch, so no further request is allowed, and the caller
  // gets the signature error instead of a rate-limit error.
  auto second = verify(bad);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("JWT verification failed: ")) << second.error();
  EXPECT_EQ(fetches(), 2u);
}

}  // namespace
}  // namespace pallacor::auth
