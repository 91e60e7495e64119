// Token refresh against the HTTPS double playing the identity provider.
#include <gtest/gtest.h>

#include "auth/refresh.h"
#include "idp_double.h"
#include "lib/log_capture.h"
#include "runtime/task_handle.h"
#include "session_test_support.h"
#include "sign_in_fixture.h"
#include "util/json_reader.h"
#include "vpn/vpn_manager.h"

namespace pallacor::auth {
namespace {

using testing::IdpDouble;
using testing::SignInWorld;

using testing::locked_refresh;

// The world with its runtime, session object and flow is shared by the whole process, while each
// test owns its own provider double. A test therefore starts from a session built by sign_in
// against that double, not from what the previous test left.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world's app outlives the test, so the manager registered by an earlier test is still
    // there and is not registered a second time.
    if (!world_.app->states().try_get<vpn::SharedVpnManager>())
      world_.app->states().manage<vpn::SharedVpnManager>("vpn", vpn::vpn_manager_new());
    // A refused refresh in an earlier test starts a sign-out in the background. If it were still
    // running it could act on the session this test is about to build.
    ASSERT_TRUE(testing::wait_for_session_ending());
    log_start_ = lib::connection_log().events().size();
  }

  // A new session, signed in with `left_ms` to go and the flow authenticated.
  void sign_in(std::int64_t left_ms, std::vector<std::string> groups = {"staff"}, bool reachable = true) {
    // The session value is replaced in place under its lock, so the shared pointer held by the
    // world and the app's managed state keeps pointing at the session in use.
    world_.with_session([&](AuthManager& a) {
      a = idp_.make_session(world_.runtime.blocking_executor(), reachable);
      idp_.sign_in(a, groups, left_ms);
      return 0;
    });
    // Session and auth flow are separate states, so the flow has to be moved by hand. Its expiry
    // of 1 is a filler that a successful refresh overwrites with the real one.
    testing::put_auth_flow(flow::AuthAuthenticated{"a***@corp.example", std::nullopt, 1});
    world_.app->clear_events();
  }
  Expected<UserInfo> refresh() { return world_.run(locked_refresh(world_.auth)); }
  std::size_t token_requests() { return idp_.server().requests_to(testing::kDoubleTokenPath).size(); }
  std::vector<std::string> state_changes() { return world_.app->payloads_named("gateway:state-change"); }

  SignInWorld& world_ = SignInWorld::get();
  IdpDouble idp_;
  std::size_t log_start_ = 0;
};

// The margin is 60,000 ms and inclusive: 60,001 ms left is answered from the session, 60,000 ms
// already goes to the provider. A missing expiry or a missing user also forces a request, even
// with 600,000 ms left.
TEST_F(RefreshTest, FreshnessRuleDecidesWhetherTheProviderIsAsked) {
  struct Case {
    const char* name;
    bool user;
    std::optional<std::int64_t> left_ms;
    bool asks;
  };
  const Case cases[] = {
      {"60,001 ms left", true, 60'001, false},
      {"exactly 60,000 ms left", true, 60'000, true},
      {"expiry unknown", true, std::nullopt, true},
      {"no user", false, 600'000, true},
  };
  for (const auto& c : cases) {
    // For the unknown expiry the 0 is only a filler; the reset below removes the value before the
    // refresh runs.
    sign_in(c.left_ms.value_or(0));
    world_.with_session([&](AuthManager& a) {
      if (!c.left_ms) a.expires_at_ms.reset();
      if (!c.user) a.user.reset();
      return 0;
    });
    // The double lives through all the cases and keeps its requests, so each case compares against
    // the count taken just before its refresh.
    const std::size_t before = token_requests();
    if (c.asks) idp_.answer_token(200, idp_.token_body({"staff"}, std::nullopt, "DPoP"));
    auto user = refresh();
    ASSERT_TRUE(user) << c.name << ": " << user.error();
    EXPECT_EQ(user->email, "alice.example@corp.example") << c.name;
    EXPECT_EQ(token_requests() - before, c.asks ? 1u : 0u) << c.name;
    // The sign-in stores rt-1 and the provider's answer carries rt-2, so the stored token shows
    // whether an answer was really taken over.
    EXPECT_EQ(world_.with_session([](AuthManager& a) { return *a.refresh_token; }), c.asks ? "rt-2" : "rt-1") << c.name;
  }
}

TEST_F(RefreshTest, RenewedSessionKeepsTheIdTokenAndTakesTheNewTokenType) {
  sign_in(30'000);
  // Starting from two failures makes the return to zero visible after the success.
  world_.with_session([](AuthManager& a) { return a.refresh_failures = 2; });
  // The two empty arguments leave the ID token and the token type out of the answer. They are
  // treated differently: the old ID token stays, while the old token type is dropped and the
  // scheme falls back to Bearer.
  idp_.answer_token(200, idp_.token_body({"openvpn-global"}, std::nullopt, std::nullopt));

  auto user = refresh();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->groups, std::vector<std::string>{"openvpn-global"});

  auto request = idp_.server().requests_to(testing::kDoubleTokenPath).at(0);
  // The whole body is compared, so field order counts too. The client names itself in the form and
  // sends a DPoP proof, with no Authorization header.
  EXPECT_EQ(request.body, "grant_type=refresh_token&client_id=kestrawick-gateway-native&refresh_token=rt-1");
  EXPECT_EQ(request.header("DPoP"), "proof");
  EXPECT_FALSE(request.header("Authorization"));

  // The clock is read after the refresh, so exact equality depends on the double's clock not
  // moving in between. The 300,000 ms are the token's lifetime.
  const auto expected_expiry = static_cast<std::uint64_t>(idp_.clock().now_unix_ms() + 300'000);
  world_.with_session([&](AuthManager& a) {
    EXPECT_EQ(a.refresh_token, "rt-2");
    EXPECT_EQ(a.id_token, "id-1") << "the logout still needs the sign-in's ID token";
    EXPECT_FALSE(a.token_type);
    EXPECT_EQ(auth_scheme(a), "Bearer");
    EXPECT_EQ(a.user->groups, std::vector<std::string>{"openvpn-global"});
    EXPECT_EQ(a.refresh_failures, 0u);
    EXPECT_EQ(a.expires_at_ms, expected_expiry);
    return 0;
  });
  // The flow carries the same expiry as the session but as a signed number, and its filler value
  // of 1 must be gone.
  EXPECT_EQ(flow::get().snapshot().auth,
            flow::AuthFlow(flow::AuthAuthenticated{"a***@corp.example", std::nullopt,
                                                   static_cast<std::int64_t>(expected_expiry)}));
}

TEST_F(RefreshTest, ExpiryThatWouldOverflowStopsAtTheLargestValue) {
  sign_in(0);
  // The lifetime in seconds is one step too large to be turned into milliseconds:
  // 18,446,744,073,709,552 times 1000 exceeds the 64-bit maximum by 385 and would wrap to 384 ms,
  // a token that is due at once.
  auto body = util::read_json_value(idp_.token_body({}, "id-2", "DPoP"));
  (*body)["expires_in"] = std::numeric_limits<std::uint64_t>::max() / 1000 + 1;
  idp_.answer_token(200, util::to_text(*body));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(world_.with_session([](AuthManager& a) { return *a.expires_at_ms; }),
            std::numeric_limits<std::uint64_t>::max());
  // The flow's field is signed, so it stops at the signed maximum, about half of the session's
  // value.
  EXPECT_EQ(std::get<flow::AuthAuthenticated>(flow::get().snapshot().auth).expires_at,
            std::numeric_limits<std::int64_t>::max());
}

TEST_F(RefreshTest, OnlyARefusalOrAnUnverifiableTokenEndsTheSession) {
  struct Case {
    int status;
    std::string body;
    std::string error_prefix;
    bool ends;
    std::uint32_t failures;
  };
  const std::string no_refresh_token = R"({"access_token":"x","expires_in":300})";
  // Status and error code decide together. invalid_grant ends the session with 400 but not with
  // 503, and 400 ends it with invalid_grant but not with invalid_request. A 200 without a refresh
  // token fails the call, yet keeps the session and is not counted as a failure.
  const Case cases[] = {
      {401, R"({"error":"invalid_client"})", "auth.session_expired", true, 0},
      {400, R"({"error":"invalid_grant"})", "auth.session_expired", true, 0},
      {403, R"({"error":"unauthorized_client"})", "auth.session_expired", true, 0},
      {503, R"({"error":"invalid_grant"})", "auth.idp_unreachable", false, 1},
      {400, R"({"error":"invalid_request"})", "auth.idp_unreachable", false, 1},
      {500, "<html>busy</html>", "auth.idp_unreachable", false, 1},
      {200, no_refresh_token, "auth.token_response_invalid: ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    sign_in(10'000);
    const std::string old_access = world_.with_session([](AuthManager& a) { return *a.access_token; });
    // The connection log grows across the cases, so each one looks only at entries after its own
    // mark.
    const std::size_t log_mark = lib::connection_log().events().size();
    log::LogCapture capture;
    idp_.answer_token(c.status, c.body);

    auto result = refresh();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    // The refresh can return while the sign-out it started is still running; the log, flow and
    // events below are complete only once that has ended.
    ASSERT_TRUE(testing::wait_for_session_ending());
    world_.with_session([&](AuthManager& a) {
      EXPECT_EQ(a.access_token.has_value(), !c.ends);
      if (!c.ends) {
        EXPECT_EQ(a.access_token, old_access);
      }
      EXPECT_EQ(a.signed_in, !c.ends);
      EXPECT_EQ(a.refresh_failures, c.failures);
      return 0;
    });
    if (c.ends) {
      EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));
      // The sign-out finds no tokens left to use, so both of its parts report kein-token. The
      // one-element lists also prove that it ran once and told the interface once.
      EXPECT_EQ(testing::log_details("revoked", log_mark),
                std::vector<std::string>{"Anmeldung vom Server beendet: Sitzung beendet"});
      EXPECT_EQ(testing::log_details("logout", log_mark),
                std::vector<std::string>{"sitzung=kein-token widerruf=kein-token"});
      EXPECT_EQ(state_changes(),
                std::vector<std::string>{R"({"screen":"login","user":null,"error":"auth.session_expired"})"});
    } else {
      EXPECT_TRUE(std::holds_alternative<flow::AuthAuthenticated>(flow::get().snapshot().auth));
      EXPECT_TRUE(testing::log_details("logout", log_mark).empty());
      EXPECT_TRUE(state_changes().empty());
    }
    // Of the rows only invalid_request gets here. The attempt is number 1 because each case begins
    // with a new session and a new counter.
    if (c.status == 400 && !c.ends) {
      EXPECT_TRUE(capture.contains(
          "[auth] Token refresh: IdP answered 400 (invalid_request) (attempt #1), keeping the session"));
    }
  }
}

TEST_F(RefreshTest, TokenOfAnotherIssuerEndsTheSession) {
  sign_in(10'000);
  // The answer is well formed except for the issuer inside the access token, so the failure can
  // come only from verifying that token.
  auto body = util::read_json_value(idp_.token_body({}, std::nullopt, "DPoP"));
  (*body)["access_token"] = idp_.access_token({}, "https://evil.test/realms/ovpn");
  idp_.answer_token(200, util::to_text(*body));
  log::LogCapture capture;
  auto result = refresh();
  ASSERT_FALSE(result);
  // The caller learns the precise reason, while the interface is told auth.session_expired, as for
  // a refusal by the provider.
  EXPECT_EQ(result.error(), "auth.token_verification_failed");
  ASSERT_TRUE(testing::wait_for_session_ending());
  EXPECT_FALSE(world_.with_session([](AuthManager& a) { return a.access_token.has_value() || a.signed_in; }));
  EXPECT_EQ(state_changes(),
            std::vector<std::string>{R"({"screen":"login","user":null,"error":"auth.session_expired"})"});
  EXPECT_TRUE(capture.contains("[auth] Token verification failed during refresh: "));
}

TEST_F(RefreshTest, UnreachableProviderIsCountedUntilTheNextSuccess) {
  sign_in(10'000, {"staff"}, /*reachable=*/false);
  log::LogCapture capture;
  // All three attempts use the same session without a new sign-in, which is what lets the counter
  // climb from 1 to 3.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto result = refresh();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "auth.idp_unreachable");
  }
  std::vector<std::string> attempts;
  // The first 46 characters end right after a one-digit attempt number, so the rest of the message
  // does not enter the comparison.
  for (const auto& m : capture.messages(spdlog::level::warn))
    if (m.starts_with("[auth] Token refresh network error (attempt #")) attempts.push_back(m.substr(0, 46));
  EXPECT_EQ(attempts, (std::vector<std::string>{"[auth] Token refresh network error (attempt #1",
                                                "[auth] Token refresh network error (attempt #2",
                                                "[auth] Token refresh network error (attempt #3"}));

  // The provider is back.
  world_.with_session([&](AuthManager& a) {
    EXPECT_EQ(a.refresh_failures, 3u);
    EXPECT_TRUE(a.signed_in);
    http::ClientOptions options;
    options.extra_ca_pem = idp_.server().ca_pem();
    options.connect_to = idp_.server().connect_to();
    // Only the HTTP client is exchanged. Signing in again would give a new session and lose the
    // three counted failures that the next success has to clear.
    a.idp_client = std::make_shared<http::HttpClient>(world_.runtime.blocking_executor(), options);
    return 0;
  });
  idp_.answer_token(200, idp_.token_body({}, std::nullopt, "DPoP"));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(world_.with_session([](AuthManager& a) { return a.refresh_failures; }), 0u);
}

TEST_F(RefreshTest, ConcurrentRefreshesAskTheProviderOnce) {
  sign_in(10'000);
  idp_.answer_token(200, idp_.token_body({}, std::nullopt, "DPoP"));
  // Either refresh may get the lock first. It renews the token, and the other one, once it has the
  // lock, finds 300 s left, more than the 60 s margin, and returns without a request.
  auto first = runtime::spawn(world_.runtime.executor(),
                              [](std::shared_ptr<SharedAuthManager> s) -> boost::asio::awaitable<void> {
                                auto r = co_await locked_refresh(s);
                                EXPECT_TRUE(r);
                              }(world_.auth));
  ASSERT_TRUE(refresh());
  // The spawned refresh must be finished before counting, or a second request could still arrive
  // after the check.
  ASSERT_TRUE(testing::wait_until([&] { return first.is_finished(); }));
  EXPECT_EQ(token_requests(), 1u);
}

}  // namespace
}  // namespace pallacor::auth
