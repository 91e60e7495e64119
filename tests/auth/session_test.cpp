/*
 * Checks the session object and its readers without any provider: endpoint bases, authorization
 * scheme, reset, clock conversion and the claims shown in the status. Sessions are built directly
 * from a configuration, and the tests then set their fields by hand. Claims are read from unsigned
 * tokens, which works because these readers only decode the payload. The last test needs no
 * session and fixes the two JSON forms of the user record.
 */
#include <gtest/gtest.h>

#include "auth/auth_manager.h"
#include "auth/session_claims.h"
#include "runtime/runtime.h"
#include "util/base64.h"

namespace pallacor::auth {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  AuthManager make(std::string url = "https://id.example") {
    return auth_manager_new({std::move(url), "ovpn", "client", "https://gw.example/gateway/callback"}, "gold",
                            runtime_.blocking_executor());
  }
  // An unsigned token with this payload: enough for the readers that do not verify.
  static std::string token_with(const std::string& payload_json) {
    // Only the middle part changes between tests; the first and last parts are fixed fillers that
    // give the token its three-part shape.
    return "e30." + util::base64url_encode(payload_json) + ".c2ln";
  }
  runtime::Runtime runtime_;
};

TEST_F(SessionTest, NewSessionIsSignedOutWithItsEndpointBases) {
  AuthManager a = make();
  EXPECT_EQ(a.oidc_base, "https://id.example/realms/ovpn/protocol/openid-connect");
  EXPECT_EQ(a.expected_issuer, "https://id.example/realms/ovpn");
  EXPECT_EQ(a.acr_values, "gold");
  EXPECT_FALSE(a.access_token || a.refresh_token || a.user || a.expires_at_ms);
  EXPECT_FALSE(a.signed_in || a.login_in_progress);
  EXPECT_EQ(a.refresh_failures, 0u);
  EXPECT_EQ(auth_scheme(a), "Bearer");
  // The base is joined as it stands, so a trailing slash in the configured URL shows up as a
  // double slash.
  EXPECT_EQ(make("https://id.example/").oidc_base, "https://id.example//realms/ovpn/protocol/openid-connect");
}

TEST_F(SessionTest, SchemeFollowsTheTokenType) {
  AuthManager a = make();
  // Letter case does not matter, but the whole value has to match: a trailing space or one letter
  // more or less gives Bearer.
  for (const char* t : {"dpop", "DPoP", "DPOP", "dPoP"}) {
    a.token_type = t;
    EXPECT_EQ(auth_scheme(a), "DPoP") << t;
  }
  for (const char* t : {"dpop ", "dpops", "Bearer", "", "dpo"}) {
    a.token_type = t;
    EXPECT_EQ(auth_scheme(a), "Bearer") << t;
  }
}

TEST_F(SessionTest, ResetKeepsTheRunningSignIn) {
  AuthManager a = make();
  a.access_token = "a";
  a.refresh_token = "r";
  a.id_token = "i";
  a.token_type = "DPoP";
  a.user = UserInfo{"s", "n", "e", {}, {}, {}};
  a.expires_at_ms = 5;
  a.signed_in = a.login_in_progress = true;
  a.pending_auth_url = "u";
  a.refresh_failures = 2;
  // Only tokens, user and expiry are cleared. A caller that ends the session has to change
  // signed_in itself, and a sign-in under way keeps its pending URL.
  reset_session(a);
  EXPECT_FALSE(a.access_token || a.refresh_token || a.id_token || a.token_type || a.user || a.expires_at_ms);
  EXPECT_TRUE(a.signed_in && a.login_in_progress);
  EXPECT_EQ(a.pending_auth_url, "u");
  EXPECT_EQ(a.refresh_failures, 2u);
}

TEST_F(SessionTest, WallClockBefore1970IsZero) {
  // The result is unsigned, so a plain conversion of -5000 would become a huge time at which every
  // token looks expired.
  util::FakeClock clock(-5000);
  EXPECT_EQ(now_unix_ms(clock), 0u);
  clock.set_unix_ms(1'700'000'000'123);
  EXPECT_EQ(now_unix_ms(clock), 1'700'000'000'123u);
}

TEST_F(SessionTest, AuthenticationContextClass) {
  AuthManager a = make();
  EXPECT_FALSE(current_acr(a));
  struct Case {
    const char* payload;
    std::optional<std::string> acr;
  };
  // Text is trimmed and a number is taken as its text. A boolean, a blank text, a missing claim
  // and a payload that is not an object all count as no value.
  const Case cases[] = {{R"({"acr":"  gold "})", "gold"},  {R"({"acr":0})", "0"},
                        {R"({"acr":true})", std::nullopt}, {R"({"acr":"   "})", std::nullopt},
                        {R"({"x":1})", std::nullopt},      {"[1]", std::nullopt}};
  for (const auto& c : cases) {
    a.access_token = token_with(c.payload);
    EXPECT_EQ(current_acr(a), c.acr) << c.payload;
  }
}

TEST_F(SessionTest, StatusSummary) {
  AuthManager a = make();
  auto empty = auth_status_value(token_claim_summary(a));
  // All 15 keys are present even for an empty session; unknown values are null and not left out.
  EXPECT_EQ(empty.size(), 15u);
  EXPECT_EQ(empty["authenticated"], false);
  EXPECT_EQ(empty["hasRefreshToken"], false);
  for (const char* k : {"sub", "email", "iat", "exp", "iss", "azp", "jwtLifetimeSeconds", "groupCount"}) {
    EXPECT_TRUE(empty[k].is_null()) << k;
  }
  EXPECT_EQ(empty["redirectUri"], "https://gw.example/gateway/callback");

  a.user = UserInfo{"s", "n", "alice@x", {"g1", "g2"}, {}, {}};
  a.refresh_token = "r";
  // Expiry 100 minus issue time 200 would be below zero, so the lifetime is given as 0. The
  // numeric azp is not text and is dropped. Email and group count come from the user record, since
  // this token has neither.
  a.access_token = token_with(R"({"iat":200,"exp":100,"iss":"i","azp":7})");
  auto s = token_claim_summary(a);
  EXPECT_EQ(s.jwt_lifetime_seconds, 0u);
  EXPECT_EQ(s.group_count, 2u);
  EXPECT_EQ(s.email, "alice@x");
  EXPECT_FALSE(s.azp);
  // A negative issue time counts as missing, and without it there is no lifetime, although the
  // expiry of 100 is still reported.
  a.access_token = token_with(R"({"iat":-5,"exp":100})");
  s = token_claim_summary(a);
  EXPECT_FALSE(s.iat);
  EXPECT_EQ(s.exp, 100u);
  EXPECT_FALSE(s.jwt_lifetime_seconds);
}

TEST(UserInfoJson, RecordOrderAndSortedValue) {
  UserInfo u{"s", "", "e", {}, {"r"}, {}};
  // The record keeps the order sub, name, email and so on, while the value sorts its keys; empty
  // lists and an empty name are written out in both.
  EXPECT_EQ(util::to_text(user_info_record(u)),
            R"({"sub":"s","name":"","email":"e","groups":[],"rdpservers":["r"],"sshservers":[]})");
  EXPECT_EQ(util::to_text(user_info_value(u)),
            R"({"email":"e","groups":[],"name":"","rdpservers":["r"],"sshservers":[],"sub":"s"})");
}

}  // namespace
}  // namespace pallacor::auth
