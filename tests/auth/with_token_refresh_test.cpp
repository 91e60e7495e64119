// The one repeat of a gateway call after a token refresh, with the real
// refresh against the identity-provider double.
#include "auth/with_token_refresh.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ccd/vpn_config.h"
#include "gateway_client_fixture.h"
#include "idp_double.h"
#include "lib/log_capture.h"
#include "session_test_support.h"
#include "sign_in_fixture.h"
#include "vpn/vpn_manager.h"

namespace pallacor::auth {
namespace {

namespace asio = boost::asio;
using auth::AuthManager;
using auth::testing::IdpDouble;
using auth::testing::SignInWorld;

// A gateway call that answers from a script, one result per call, and notes
// the credentials of each call.
struct ScriptedCall {
  // Read with at(), so a call beyond the end of the script throws instead of getting a made-up
  // answer.
  std::vector<Expected<std::string>> results;
  std::vector<GatewayCredentials> seen;
};

class WithTokenRefreshTest : public ::testing::Test {
 protected:
  // The world is shared between tests, so the VPN manager is added only if an earlier test has not
  // done so. The wait lets a session that is still being ended finish before the test begins.
  void SetUp() override {
    if (!world_.app->states().try_get<vpn::SharedVpnManager>())
      world_.app->states().manage<vpn::SharedVpnManager>("vpn", vpn::vpn_manager_new());
    ASSERT_TRUE(auth::testing::wait_for_session_ending());
  }

  // A session with 10 s left, so a refresh asks the provider.
  void sign_in() {
    ASSERT_TRUE(auth::testing::wait_for_session_ending());
    world_.with_session([&](AuthManager& a) {
      // Replaces the whole session with one tied to the provider double, so nothing is left of the
      // previous case. The 10'000 below is the remaining lifetime in milliseconds.
      a = idp_.make_session(world_.runtime.blocking_executor());
      idp_.sign_in(a, {"staff"}, 10'000);
      return 0;
    });
    // The session was written directly, without a sign-in, so the flow state has to be set by hand
    // to match it.
    auth::testing::put_auth_flow(flow::AuthAuthenticated{"a***@corp.example", std::nullopt, 1});
  }
  std::string access_token() {
    return world_.with_session([](AuthManager& a) { return a.access_token.value_or(""); });
  }
  // Counts the whole log of the double, which is why the table test subtracts the number it read
  // before the run.
  std::size_t token_requests() { return idp_.server().requests_to(auth::testing::kDoubleTokenPath).size(); }

  Expected<std::string> run(std::shared_ptr<ScriptedCall> script) {
    // Holds the script by shared pointer, so the test can still read the noted credentials after
    // the call object has been moved away.
    auto call = [script](std::string token, std::string scheme) -> asio::awaitable<Expected<std::string>> {
      // The index is taken before the call is noted: the first call sees an empty list and reads
      // result 0, the repeat reads result 1.
      const std::size_t n = script->seen.size();
      script->seen.push_back({std::move(token), std::move(scheme)});
      co_return script->results.at(n);
    };
    return world_.run(with_token_refresh(world_.auth, std::move(call)));
  }

  SignInWorld& world_ = SignInWorld::get();
  IdpDouble idp_;
};

// Runs each row through the same steps: a new session, a scripted provider answer, the call, then
// checks of the outcome, the credentials used, the number of token requests and the log.
TEST_F(WithTokenRefreshTest, RepeatsOnlyAfterAnExpiredTokenAndOnlyOnce) {
  // A 200 answer that still cannot be used, because the refresh token is absent.
  const std::string no_refresh_token = R"({"access_token":"x","expires_in":300})";
  struct Case {
    const char* what;
    std::vector<Expected<std::string>> results;
    std::optional<std::pair<int, std::string>> token_answer;  // the provider's answer to the refresh
    std::string outcome;
    std::size_t calls;
    bool new_token_on_repeat;
    std::string warning;  // the start of the one warning, empty for none
  };
  // Only the exact code auth.token_expired sets off a refresh; the same code with a detail behind
  // it passes through unchanged. After a refused or failed refresh the call is not repeated, and
  // the caller gets the refresh error in place of the expiry: invalid_grant becomes
  // auth.session_expired, while a 503 or an unusable body becomes auth.idp_unreachable.
  const Case cases[] = {
      {"success", {std::string("profile")}, std::nullopt, "ok: profile", 1, false, ""},
      {"other failure",
       {unexpected("ccd.routes_failed: 500 Internal Server Error")},
       std::nullopt,
       "ccd.routes_failed: 500 Internal Server Error",
       1,
       false,
       ""},
      {"expiry with a detail is no expiry",
       {unexpected("auth.token_expired: soon")},
       std::nullopt,
       "auth.token_expired: soon",
       1,
       false,
       ""},
      {"expired, refreshed, repeated",
       {unexpected("auth.token_expired"), std::string("profile")},
       std::pair{200, idp_.token_body({"staff"}, std::nullopt, "DPoP")},
       "ok: profile",
       2,
       true,
       ""},
      {"expired again after the refresh is final",
       {unexpected("auth.token_expired"), unexpected("auth.token_expired")},
       std::pair{200, idp_.token_body({"staff"}, std::nullopt, "DPoP")},
       "auth.token_expired",
       2,
       true,
       ""},
      {"refresh refused ends the session",
       {unexpected("auth.token_expired")},
       std::pair{400, std::string(R"({"error":"invalid_grant"})")},
       "auth.session_expired",
       1,
       false,
       "[auth] refresh failed: auth.session_expired"},
      {"provider failing keeps the session",
       {unexpected("auth.token_expired")},
       std::pair{503, std::string("busy")},
       "auth.idp_unreachable",
       1,
       false,
       "[auth] refresh failed: auth.idp_unreachable"},
      {"unusable token answer keeps the session",
       {unexpected("auth.token_expired")},
       std::pair{200, no_refresh_token},
       "auth.idp_unreachable",
       1,
       false,
       "[auth] refresh failed: auth.token_response_invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed for each row, since the row before may have ended the session or renewed its token.
    sign_in();
    const std::string first_token = access_token();
    const std::size_t asked_before = token_requests();
    if (c.token_answer) idp_.answer_token(c.token_answer->first, c.token_answer->second);
    // Starts after the sign-in, so records written while the session was set up stay out of the
    // comparison.
    log::LogCapture capture;

    auto script = std::make_shared<ScriptedCall>(ScriptedCall{c.results, {}});
    auto result = run(script);
    // Folds success and failure into one string, so "ok: profile" and an error code can share the
    // outcome column.
    EXPECT_EQ(result ? "ok: " + *result : result.error(), c.outcome);
    ASSERT_EQ(script->seen.size(), c.calls);
    EXPECT_EQ(script->seen[0].access_token, first_token);
    EXPECT_EQ(script->seen[0].scheme, "DPoP");
    if (c.calls == 2) {
      EXPECT_NE(script->seen[1].access_token, first_token);
      // The repeat uses the token that is now stored in the session, so the renewed token was both
      // saved and passed on.
      EXPECT_EQ(script->seen[1].access_token, access_token());
    }
    // One token request per refresh, and none when the call did not report an expiry.
    EXPECT_EQ(token_requests() - asked_before, c.token_answer ? 1u : 0u);

    std::vector<std::string> info, warnings;
    for (const auto& r : capture.records()) {
      // Other parts log during the refresh as well; only the records of this target are compared.
      if (r.target != "zelvo_gateway_lib::commands") continue;
      if (r.level == spdlog::level::info) info.push_back(r.message);
      if (r.level == spdlog::level::warn) warnings.push_back(r.message);
    }
    // The line is logged before the result of the refresh is known, so it is expected in the
    // refused and failed rows too.
    EXPECT_EQ(info, c.token_answer ? std::vector<std::string>{"[auth] token expired at the CCD API, refreshing"}
                                   : std::vector<std::string>{});
    // Has to be an ASSERT, because the first warning is read right after it.
    ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      // Compared by its start only, since the last row ends in a parser detail that the table
      // leaves open.
      EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
    }
  }
}

TEST_F(WithTokenRefreshTest, WithoutAnAccessTokenNoCallIsMade) {
  sign_in();
  // The comma expression clears the token and then yields 0 as the lambda's result.
  world_.with_session([](AuthManager& a) { return a.access_token.reset(), 0; });
  auto script = std::make_shared<ScriptedCall>(ScriptedCall{{std::string("profile")}, {}});
  auto result = run(script);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "auth.not_authenticated");
  // The script had an answer ready, so the empty list shows that the check comes before the first
  // call.
  EXPECT_TRUE(script->seen.empty());
}

// The profile fetch answered 401 once: the repeat carries the new token and
// a proof bound to it.
TEST_F(WithTokenRefreshTest, ProfileFetchIsRepeatedWithTheRenewedToken) {
  sign_in();
  const std::string first_token = access_token();
  auto& gateway = idp_.server();
  peers::ScriptedAnswer expired;
  expired.status = 401;
  expired.body = R"({"detail":"Signature has expired"})";
  // The queued 401 is used up by the first request, and the repeat then gets the profile set
  // below.
  gateway.enqueue("GET", "/api/config", expired);
  gateway.set_profile("client\npersist-tun\n");
  // The session started with the DPoP scheme, and the new token is announced as Bearer. The repeat
  // must therefore take the scheme from the renewed session as well, not just the token.
  idp_.answer_token(200, idp_.token_body({"staff"}, std::nullopt, "Bearer"));

  http::ClientOptions trust;
  // The client has to accept the double's own CA and be led to its address.
  trust.extra_ca_pem = gateway.ca_pem();
  trust.connect_to = gateway.connect_to();
  auto client =
      std::make_shared<ccd::CcdClient>(peers::GatewayDouble::url("/api/ccd"), peers::GatewayDouble::url("/api/config"),
                                       world_.runtime.blocking_executor(), ccd::testing::test_auth_headers(), trust);
  // Owns a share of the client, so the client lives as long as the call can still be repeated.
  auto call = [client](std::string token, std::string scheme) {
    return ccd::fetch_vpn_config(*client, std::move(token), std::move(scheme));
  };
  auto profile = world_.run(with_token_refresh(world_.auth, std::move(call)));
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, "client\npersist-tun\n") << "as the gateway sent it; the connect sequence cleans it";

  const auto requests = gateway.requests_to("/api/config");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "DPoP " + first_token);
  // Read after the run, so this is the renewed token; the first request above carried the one
  // saved before it.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + access_token());
  EXPECT_NE(access_token(), first_token);
  // The double found nothing wrong with the proof sent along with the repeat.
  EXPECT_EQ(requests[1].dpop_error, "");
}

}  // namespace
}  // namespace pallacor::auth
