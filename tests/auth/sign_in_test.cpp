// Browser sign-in against the real OpenID provider on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "auth/login.h"
#include "auth/session_claims.h"
#include "browser_double.h"
#include "oidc_peer.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "sign_in_fixture.h"
#include "testkit/idle_connections.h"
#include "util/json_reader.h"
#include "util/url.h"
#include "util/form.h"

namespace pallacor::auth {
namespace {

using testing::SignInWorld;

// Passed by name as the predicate of wait_for_auth. It looks only at which alternative the variant
// holds, so a test that needs the fields reads them afterwards with std::get.
template <class S>
bool is(const flow::AuthFlow& f) {
  return std::holds_alternative<S>(f);
}

// The query value `name` of a URL.
std::string query_value(const std::string& url, const std::string& name) {
  auto parsed = util::parse_url(url);
  for (auto& [n, v] : util::form_parse(parsed->query().value_or(""))) {
    // The first match wins. An absent name gives an empty string, the same as a parameter that is
    // present but empty.
    if (n == name) return v;
  }
  return {};
}

class SignInTest : public ::testing::Test {
 protected:
  // The peer is new for each test, but the world comes by reference from SignInWorld::get(), so it
  // has to be pointed at this peer's address and CA before the test body runs.
  void SetUp() override { world_.reset(peer_.base_url(), peer_.ca_pem()); }

  // Returns once the attempt has started or has failed to start: the authorization URL, or the
  // error code. The wait for the callback goes on after the return, which is why the tests follow
  // up with wait_for_auth.
  Expected<std::string> begin(std::optional<std::string> hint = std::nullopt) {
    return world_.run(start_browser_sign_in(world_.auth, std::move(hint), opener_));
  }
  peers::OidcPeer peer_;
  SignInWorld& world_ = SignInWorld::get();
  platform::opener::fake::FakeUrlOpener opener_;
  // Takes the CA from peer_ while the members are initialised, so it must stay declared after it.
  peers::BrowserDouble browser_{peer_.ca_pem()};
};

TEST_F(SignInTest, SignsInThroughTheBrowserWithPkceAndDpop) {
  peers::BrowserPage landed;
  std::thread browser_thread;
  // The sign-in gets its own thread so that the opener callback returns at once and begin() can
  // finish. The URL is captured by value because the callback's parameter is gone by the time the
  // thread uses it; landed and browser_thread are references to locals of the test.
  opener_.on_open(
      [&](std::string url) { browser_thread = std::thread([&, url] { landed = browser_.sign_in(url, "alice"); }); });
  auto url = begin("  alice.example@corp.example ");
  ASSERT_TRUE(url) << url.error();
  // The thread writes landed, so the page may be read only after this join.
  browser_thread.join();

  // The browser came back to the loopback listener and saw the success page.
  EXPECT_EQ(landed.error, "");
  EXPECT_EQ(landed.status, 200);
  EXPECT_TRUE(landed.url.starts_with("http://127.0.0.1:")) << landed.url;
  EXPECT_NE(landed.body.find("<h1>Signed in</h1>"), std::string::npos);
  // One open in total, and with the very URL the caller got back.
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{*url});
  // The hint was given with spaces at both ends; they are trimmed before it goes into the URL.
  EXPECT_EQ(query_value(*url, "login_hint"), "alice.example@corp.example");

  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthAuthenticated>));
  const auto state = std::get<flow::AuthAuthenticated>(flow::get().snapshot().auth);
  // The flow state carries the masked address, whereas the gateway event checked below carries the
  // full one.
  EXPECT_EQ(state.email, "a***@corp.example");
  EXPECT_GT(state.expires_at, world_.proofs.clock->now_unix_ms());

  // The flow went authenticating, then authenticated.
  auto flows = world_.wait_for_events("flow:auth", 2);
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_NE(flows[0].find("\"state\":\"authenticating\""), std::string::npos);
  EXPECT_NE(flows[0].find(std::to_string(std::stoi(landed.url.substr(17)))), std::string::npos);
  EXPECT_NE(flows[1].find("\"state\":\"authenticated\""), std::string::npos);

  auto changes = world_.wait_for_events("gateway:state-change", 1);
  ASSERT_EQ(changes.size(), 1u);
  auto change = util::read_json_value(changes[0]);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["screen"], "preflight");
  EXPECT_EQ((*change)["hasLoggedOut"], false);
  EXPECT_EQ((*change)["authPhase"], "done");
  EXPECT_EQ((*change)["tokenExpiresAt"], state.expires_at);
  EXPECT_TRUE((*change)["error"].is_null());
  EXPECT_EQ((*change)["user"]["email"], "alice.example@corp.example");
  EXPECT_EQ((*change)["user"]["groups"], util::JsonValue({"openvpn-global", "staff"}));
  // The window is restored on the main thread, after the notice.
  while (world_.restores == 0 && world_.app->run_posted_for(std::chrono::seconds(20)) > 0) {
  }
  // The loop above ends at the first restore, or when run_posted_for returns zero. The exact count
  // tells a missing restore from a repeated one.
  EXPECT_EQ(world_.restores, 1);

  // The session holds the DPoP-bound tokens and nothing of the attempt.
  auto session = world_.with_session([](AuthManager& a) {
    EXPECT_TRUE(a.signed_in);
    EXPECT_FALSE(a.login_in_progress);
    EXPECT_FALSE(a.pending_auth_url);
    EXPECT_FALSE(a.login_cancel);
    EXPECT_TRUE(a.refresh_token);
    EXPECT_TRUE(a.id_token);
    EXPECT_EQ(auth_scheme(a), "DPoP");
    // The token and the user are handed out as values, so the requests below need no access to the
    // session.
    return std::pair(a.access_token.value_or(""), a.user.value_or(UserInfo{}));
  });
  EXPECT_EQ(session.second.name, "Alice Example");

  // The provider's resource side accepts the token with a proof of the
  // device key and refuses it as a Bearer token.
  const std::string userinfo = peer_.issuer() + "/protocol/openid-connect/userinfo";
  // Sends one GET to the userinfo address and returns the status. The proof is built anew for each
  // call and covers the method, the address and the access token, so it has to be made for exactly
  // the request it travels with.
  auto ask = [&](std::string scheme, bool with_proof) {
    http::Request r;
    r.url = userinfo;
    r.headers.push_back({"Authorization", scheme + " " + session.first});
    if (with_proof) {
      r.headers.push_back(
          {"DPoP", *dpop::build_dpop_proof(world_.proofs, "GET", userinfo, session.first, std::nullopt)});
    }
    http::ClientOptions o;
    o.extra_ca_pem = peer_.ca_pem();
    http::HttpClient client(world_.runtime.blocking_executor(), o);
    return world_.run(client.send(std::move(r)))->status;
  };
  EXPECT_EQ(ask("DPoP", true), 200);
  EXPECT_EQ(ask("Bearer", false), 401);
  // The valid proof does not help here: the scheme itself has to be DPoP. Together with the line
  // above this rules out that the 401 came merely from the absent proof.
  EXPECT_EQ(ask("Bearer", true), 401);
}

TEST_F(SignInTest, StrayCallbacksAreRefusedAndTheRealOneStillCompletes) {
  // No on_open handler is set, so nothing visits the URL by itself and the test decides which
  // requests reach the listener and in what order.
  auto url = begin();
  ASSERT_TRUE(url) << url.error();
  const std::string callback = query_value(*url, "redirect_uri");
  const std::string state = query_value(*url, "state");
  EXPECT_EQ(browser_.get(callback + "?state=wrong&code=x").status, 400);
  // The state is right this time and only the code is absent, so the request gets past the state
  // check and is refused for the other reason.
  auto missing = browser_.get(callback + "?state=" + state);
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body.find("The authorization code is missing."), std::string::npos);
  // Cutting the last 9 characters removes the callback path, whose length is fixed here; a
  // different path in the redirect address would need a different number.
  EXPECT_EQ(browser_.get(callback.substr(0, callback.size() - 9) + "/favicon.ico").status, 404);

  // A second sign-in while this one runs is refused and changes nothing.
  auto second = begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "auth.login_in_progress");
  // Still the URL of the first attempt, so the refused call has not replaced it.
  EXPECT_EQ(world_.with_session([](AuthManager& a) { return a.pending_auth_url; }), *url);

  auto landed = browser_.sign_in(*url, "alice");
  EXPECT_EQ(landed.status, 200);
  EXPECT_TRUE(world_.wait_for_auth(is<flow::AuthAuthenticated>));
}

TEST_F(SignInTest, ProviderRefusalMissingCodeCancelAndDeadline) {
  // The user refuses at the provider.
  auto url = begin();
  ASSERT_TRUE(url);
  // Opening the page and submitting the form are separate steps here, because the form has to be
  // answered with a denial instead of a login.
  auto form = browser_.open(*url);
  auto denied = browser_.submit(form, "deny=1");
  EXPECT_EQ(denied.status, 400);
  EXPECT_NE(denied.body.find("access_denied"), std::string::npos);
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthError>));
  auto error = std::get<flow::AuthError>(flow::get().snapshot().auth);
  EXPECT_EQ(error.message, "auth.provider_error: access_denied");
  // A refusal at the provider leaves the user free to try again, unlike the failed token
  // verification in the last test, which is not recoverable.
  EXPECT_TRUE(error.recoverable);
  auto changes = world_.wait_for_events("gateway:state-change", 1);
  ASSERT_FALSE(changes.empty());
  // Compared as raw text, so the order of the keys and the explicit null count as well.
  EXPECT_EQ(changes.back(), R"({"authPhase":null,"error":"auth.provider_error: access_denied","screen":"login"})");
  EXPECT_FALSE(world_.with_session([](AuthManager& a) { return a.signed_in || a.login_in_progress; }));

  // The user cancels while the browser is out.
  world_.app->clear_events();
  ASSERT_TRUE(begin());
  world_.with_session([](AuthManager& a) {
    clear_pending_login(a);
    return 0;
  });
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthLoggedOut>));
  // The events were cleared before this attempt. Otherwise the notice of the denial would already
  // satisfy the wait, and the list would not be just the one from the cancel. A cancel reports a
  // null error, where the denial reported its code.
  EXPECT_EQ(world_.wait_for_events("gateway:state-change", 1),
            std::vector<std::string>{R"({"authPhase":null,"error":null,"screen":"login"})"});
}

TEST_F(SignInTest, NoCallbackBeforeTheDeadline) {
  runtime::ManualTimerClock deadline_clock;
  world_.reset(peer_.base_url(), peer_.ca_pem(), util::system_clock(), deadline_clock);
  ASSERT_TRUE(begin());
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthAuthenticating>));
  // The timer must be waiting before the clock moves; an advance made earlier would not count
  // towards the deadline.
  ASSERT_TRUE(deadline_clock.wait_for_waiting(1));
  // 600 s less 1 ms is 599,999 ms, one step short of the deadline. The attempt must still be
  // waiting, and the single millisecond added below brings the total to 600,000 and ends it.
  deadline_clock.advance(std::chrono::seconds(600) - std::chrono::milliseconds(1));
  ASSERT_TRUE(deadline_clock.wait_for_waiting(1)) << "still waiting for the callback";
  EXPECT_TRUE(std::holds_alternative<flow::AuthAuthenticating>(flow::get().snapshot().auth));
  deadline_clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthError>));
  auto error = std::get<flow::AuthError>(flow::get().snapshot().auth);
  EXPECT_EQ(error.message, "auth.login_timeout");
  EXPECT_TRUE(error.recoverable);
}

TEST_F(SignInTest, IdleConnectionsToTheListenerDoNotHoldUpTheBrowser) {
  runtime::ManualTimerClock deadline_clock;
  // Only the timers run on the manual clock; util::system_clock() is still passed for the time of
  // day.
  world_.reset(peer_.base_url(), peer_.ca_pem(), util::system_clock(), deadline_clock);
  auto url = begin();
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthAuthenticating>));
  const std::string callback = query_value(*url, "redirect_uri");
  // As above, stoi reads the digits after the prefix and stops at the slash of the path.
  const auto port = static_cast<std::uint16_t>(std::stoi(callback.substr(std::string("http://127.0.0.1:").size())));

  // Another local user holds a thousand silent connections to the listener
  // (fewer where the hard descriptor limit says so). The listener's clock
  // stands still, so none of them times out.
  testkit::IdleConnections idle(1000);
  // The number of sockets may be cut down by the descriptor limit, and with a handful of them the
  // test would prove little.
  ASSERT_GT(idle.capacity(), 64u) << "the hard descriptor limit leaves too few";
  for (std::size_t i = 0; i < idle.capacity(); ++i) ASSERT_TRUE(idle.open(port)) << i;

  // The browser still lands on the success page while the code is fresh.
  auto landed = browser_.sign_in(*url, "alice");
  EXPECT_EQ(landed.error, "");
  EXPECT_EQ(landed.status, 200);
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthAuthenticated>));
}

TEST_F(SignInTest, BrowserThatCannotBeOpenedEndsTheAttempt) {
  opener_.fail_with("no browser");
  auto url = begin();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "auth.browser_open_failed: no browser");
  // The attempt ends with that failure, not as a sign-in the user cancelled.
  ASSERT_TRUE(world_.wait_for_auth([](const flow::AuthFlow& f) {
    // Compares the whole value, so the recoverable flag has to match along with the message.
    return f == flow::AuthFlow(flow::AuthError{"auth.browser_open_failed: no browser", true});
  }));
  EXPECT_EQ(world_.wait_for_events("gateway:state-change", 1),
            std::vector<std::string>{
                R"({"authPhase":null,"error":"auth.browser_open_failed: no browser","screen":"login"})"});
  EXPECT_FALSE(world_.with_session([](AuthManager& a) { return a.signed_in || a.login_in_progress; }));
  opener_.fail_with(std::nullopt);
  EXPECT_TRUE(begin()) << "a new attempt may start";
  // The new attempt is left waiting for a callback, so it is cancelled here and does not run on in
  // the shared world.
  world_.with_session([](AuthManager& a) {
    clear_pending_login(a);
    return 0;
  });
}

TEST_F(SignInTest, FailedVerificationKeepsTheEarlierSession) {
  auto first = begin();
  ASSERT_TRUE(first);
  ASSERT_EQ(browser_.sign_in(*first, "alice").status, 200);
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthAuthenticated>));
  // Keeps the access token of alice's session for comparison and, in the same step, changes the
  // issuer the next verification expects.
  const auto before = world_.with_session([](AuthManager& a) {
    a.expected_issuer = "https://127.0.0.1:1/realms/ovpn";  // the next token will not match
    return a.access_token;
  });

  auto second = begin();
  ASSERT_TRUE(second);
  // A second browser, so nothing the first one kept from alice's sign-in at the provider can carry
  // over to bob.
  peers::BrowserDouble other_browser(peer_.ca_pem());
  auto landed = other_browser.sign_in(*second, "bob");
  // The browser gets 200 even though the attempt ends in an error, so the page is no evidence that
  // the token was accepted.
  ASSERT_EQ(landed.status, 200) << landed.url << " " << landed.body;
  ASSERT_TRUE(world_.wait_for_auth(is<flow::AuthError>));
  auto error = std::get<flow::AuthError>(flow::get().snapshot().auth);
  EXPECT_EQ(error.message, "auth.token_verification_failed");
  EXPECT_FALSE(error.recoverable);
  world_.with_session([&](AuthManager& a) {
    EXPECT_TRUE(a.signed_in);
    // The session is replaced only by a verified token: alice's token and address are still there,
    // and nothing of bob's has been mixed in.
    EXPECT_EQ(a.access_token, before);
    EXPECT_EQ(a.user->email, "alice.example@corp.example");
    EXPECT_FALSE(a.login_in_progress);
    return 0;
  });
}

}  // namespace
}  // namespace pallacor::auth
