// Sign-in completion against the scripted identity-provider double: the
// token answers the real provider cannot be made to give.
#include <gtest/gtest.h>

#include <thread>

#include "auth/login.h"
#include "browser_double.h"
#include "idp_double.h"
#include "lib/log_capture.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "sign_in_fixture.h"
#include "util/form.h"
#include "util/url.h"

namespace pallacor::auth {
namespace {

using testing::IdpDouble;
using testing::SignInWorld;

// Plays a whole sign-in: the opener receives the provider's URL, a thread acts as the browser and
// calls back with a code, and the session then asks the double for tokens. world_ is a reference
// to something that outlives the fixture, so SetUp gives it a new session and clears old events
// before each test.
class LoginCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.with_session([&](AuthManager& a) {
      a = idp_.make_session(world_.runtime.blocking_executor());
      return 0;
    });
    world_.app->clear_events();
    // The "provider" sends the browser straight back with a code.
    opener_.on_open([this](std::string url) {
      std::string callback, state;
      for (auto& [n, v] : util::form_parse(util::parse_url(url)->query().value_or(""))) {
        if (n == "redirect_uri") callback = v;
        if (n == "state") state = v;
      }
      // The callback request waits for its page, so it runs on a thread of its own and lets the
      // opener return. The strings are captured by copy because they are gone once the opener has
      // returned.
      browser_thread_ = std::thread([this, callback, state] {
        peers::BrowserDouble browser("");
        landed_ = browser.get(callback + "?state=" + state + "&code=the-code");
      });
    });
  }
  void TearDown() override {
    // Needed when a test ends early: destroying a thread that is still joinable ends the process.
    if (browser_thread_.joinable()) browser_thread_.join();
  }

  // Runs one sign-in whose token answer is scripted; the flow state it ends in.
  flow::AuthFlow sign_in_with_answer(int status, std::string body,
                                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    peers::ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    // Queued before the sign-in starts, since the token request follows as soon as the browser has
    // called back.
    idp_.server().enqueue("POST", testing::kDoubleTokenPath, a);
    auto url = world_.run(start_browser_sign_in(world_.auth, std::nullopt, opener_));
    EXPECT_TRUE(url) << url.error();
    // Counts on the opener having been called before run returned; otherwise there is no thread to
    // join.
    browser_thread_.join();
    EXPECT_TRUE(world_.wait_for_auth([](const flow::AuthFlow& f) {
      return std::holds_alternative<flow::AuthError>(f) || std::holds_alternative<flow::AuthAuthenticated>(f);
    }));
    // SetUp cleared the events, so this one belongs to the present sign-in. The state is read
    // after it.
    world_.wait_for_events("gateway:state-change", 1);
    return flow::get().snapshot().auth;
  }

  SignInWorld& world_ = SignInWorld::get();
  IdpDouble idp_;
  platform::opener::fake::FakeUrlOpener opener_;
  std::thread browser_thread_;
  peers::BrowserPage landed_;
};

TEST_F(LoginCompletionTest, RefusedExchangeReadsTheClockSkew) {
  log::LogCapture logs;
  // The server's clock is 30 s behind the device's.
  auto state =
      sign_in_with_answer(400, R"({"error":"invalid_dpop_proof"})", {{"Date", "Tue, 14 Nov 2023 22:12:50 GMT"}});
  ASSERT_TRUE(std::holds_alternative<flow::AuthError>(state));
  // The device reads 22:13:20 and the Date header says 22:12:50, which makes 30. The skew takes
  // the place of the provider's error in the message, and invalid_dpop_proof appears in the log.
  EXPECT_EQ(std::get<flow::AuthError>(state).message, "auth.clock_ahead: 30");
  EXPECT_TRUE(std::get<flow::AuthError>(state).recoverable);
  bool logged = false;
  for (auto& r : logs.records()) {
    logged =
        logged ||
        r.message == "[auth] PKCE token exchange HTTP 400: invalid_dpop_proof (device clock +30s against the server)";
  }
  EXPECT_TRUE(logged);
  // The token request carried the attempt's form.
  auto sent = idp_.server().requests_to(testing::kDoubleTokenPath);
  // One request: a refused exchange is not tried again with the same code.
  ASSERT_EQ(sent.size(), 1u);
  auto form = util::form_parse(sent[0].body);
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1].second, "the-code");
  EXPECT_EQ(form[3].second, testing::kDoubleClientId);
  EXPECT_EQ(form[4].first, "code_verifier");
  // PKCE allows a verifier of 43 to 128 characters.
  EXPECT_EQ(form[4].second.size(), 86u);
  EXPECT_EQ(sent[0].header("DPoP"), "proof");
}

TEST_F(LoginCompletionTest, RefusedExchangeWithoutDateIsAPlainFailure) {
  log::LogCapture logs;
  auto state = sign_in_with_answer(400, R"({"error":"invalid_grant"})");
  // With no Date there is no skew to report, so the provider's own error is passed on.
  EXPECT_EQ(std::get<flow::AuthError>(state).message, "auth.token_exchange_failed: invalid_grant");
  bool logged = false;
  for (auto& r : logs.records()) logged = logged || r.message.ends_with("(device clock unknown)");
  EXPECT_TRUE(logged);
}

TEST_F(LoginCompletionTest, UnreadableTokenAnswerIsNotRecoverable) {
  // Unlike the answer accepted in the next test, this one has no refresh_token.
  auto state = sign_in_with_answer(200, R"({"access_token":"a","expires_in":300})");
  ASSERT_TRUE(std::holds_alternative<flow::AuthError>(state));
  EXPECT_EQ(std::get<flow::AuthError>(state).message, "auth.token_response_invalid");
  EXPECT_FALSE(std::get<flow::AuthError>(state).recoverable);
  EXPECT_FALSE(world_.with_session([](AuthManager& a) { return a.signed_in || a.access_token.has_value(); }));
}

TEST_F(LoginCompletionTest, AnswerWithoutIdTokenOrTypeReplacesTheEarlierOnes) {
  // Starts from a session that holds "id-1" and the type "DPoP", so the checks below show that an
  // answer without them clears the old values instead of keeping them.
  world_.with_session([&](AuthManager& a) {
    idp_.sign_in(a, {"openvpn-global"}, 100'000);
    return 0;
  });
  log::LogCapture logs;
  util::JsonValue body = util::JsonValue::parse(idp_.token_body({"staff"}, std::nullopt, std::nullopt));
  body["expires_in"] = 30;
  auto state = sign_in_with_answer(200, util::to_text(body));
  ASSERT_TRUE(std::holds_alternative<flow::AuthAuthenticated>(state));
  // The expiry comes from expires_in, 30 s, and not from the token's own exp, which is 300 s away.
  EXPECT_EQ(std::get<flow::AuthAuthenticated>(state).expires_at, idp_.clock().now_unix_ms() + 30'000);
  world_.with_session([](AuthManager& a) {
    EXPECT_FALSE(a.id_token);
    EXPECT_FALSE(a.token_type);
    EXPECT_EQ(auth_scheme(a), "Bearer");
    EXPECT_EQ(a.refresh_token, "rt-2");
    EXPECT_EQ(a.user->groups, std::vector<std::string>{"staff"});
    return 0;
  });
  bool logged = false;
  // With 30 s of life the refresh is already due, so the delay is 0.
  for (auto& r : logs.records()) logged = logged || r.message == "[auth] Tokens verified, refresh scheduled in 0s";
  EXPECT_TRUE(logged);
}

TEST_F(LoginCompletionTest, UnreachableTokenEndpoint) {
  // Replaces the session from SetUp. The browser's callback still arrives, as it does not go
  // through the provider; the token request is what fails.
  world_.with_session([&](AuthManager& a) {
    a = idp_.make_session(world_.runtime.blocking_executor(), /*reachable=*/false);
    return 0;
  });
  // This answer stays unread. If it were reached, the error would be about its content and not
  // about the connection.
  auto state = sign_in_with_answer(200, "{}");
  ASSERT_TRUE(std::holds_alternative<flow::AuthError>(state));
  EXPECT_TRUE(std::get<flow::AuthError>(state).message.starts_with("auth.token_endpoint_unreachable: "));
  EXPECT_TRUE(std::get<flow::AuthError>(state).recoverable);
}

}  // namespace
}  // namespace pallacor::auth
