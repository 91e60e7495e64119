// The session's lifetime against the real OpenID provider on loopback:
// refresh with DPoP, logout with revocation, and a session that the
// provider ends.
#include <gtest/gtest.h>

#include <thread>

#include "auth/refresh.h"
#include "auth/token_endpoint.h"
#include "browser_double.h"
#include "logout/logout.h"
#include "app/token_refresh_loop.h"
#include "oidc_peer.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "auth/login.h"
#include "session_test_support.h"
#include "sign_in_fixture.h"
#include "vpn/vpn_manager.h"

namespace pallacor::auth {
namespace {

using testing::SignInWorld;

using testing::locked_refresh;

peers::OidcPeerOptions short_lived_tokens() {
  peers::OidcPeerOptions o;
  o.access_ttl_s = 30;  // under the refresh margin: every refresh goes to the provider
  return o;
}

// Each test starts with a complete browser sign-in at a provider of its own. Its access tokens
// live 30 s, below the 60 s refresh margin, so a refresh is due at once and no test has to wait or
// move a clock.
class SessionLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world_.app->states().try_get<vpn::SharedVpnManager>())
      world_.app->states().manage<vpn::SharedVpnManager>("vpn", vpn::vpn_manager_new());
    // This comes before the reset, because a sign-out left over from the previous test would
    // otherwise run against the new session.
    ASSERT_TRUE(testing::wait_for_session_ending());
    world_.reset(peer_.base_url(), peer_.ca_pem());
    std::thread browser_thread;
    // The browser gets its own thread so that the opener returns at once and the sign-in can go on
    // to serve the callback. The URL is copied because the thread outlives the opener's argument.
    opener_.on_open(
        [&](std::string url) { browser_thread = std::thread([&, url] { browser_.sign_in(url, "alice"); }); });
    auto url = world_.run(start_browser_sign_in(world_.auth, std::nullopt, opener_));
    ASSERT_TRUE(url) << url.error();
    // Joining needs a started thread, so the opener must have been called by the time
    // start_browser_sign_in returns.
    browser_thread.join();
    // The browser being done does not mean the session is: the flow is polled until the sign-in
    // has completed in the background.
    ASSERT_TRUE(world_.wait_for_auth(
        [](const flow::AuthFlow& f) { return std::holds_alternative<flow::AuthAuthenticated>(f); }));
    // The sign-in's notice to the interface follows the flow change.
    ASSERT_EQ(world_.wait_for_events("gateway:state-change", 1).size(), 1u);
    // The sign-in's own event and log entries are left behind here, so the tests can compare
    // against exact lists of what they cause themselves.
    world_.app->clear_events();
    log_mark_ = lib::connection_log().events().size();
  }

  std::string token_endpoint() const { return peer_.issuer() + "/protocol/openid-connect/token"; }
  http::HttpClient client() {
    http::ClientOptions o;
    o.extra_ca_pem = peer_.ca_pem();
    return http::HttpClient(world_.runtime.blocking_executor(), o);
  }
  // The refresh-token grant sent by hand with a proof of the device key.
  TokenEndpointReply grant(const std::string& refresh_token) {
    util::FormFields form = {
        {"grant_type", "refresh_token"}, {"client_id", peer_.options().client_id}, {"refresh_token", refresh_token}};
    auto c = client();
    // The proof maker is copied out of the session under its lock, so the request is signed with
    // the same device key as the client's own requests.
    auto make_proof = world_.with_session([](AuthManager& a) { return a.env.make_proof; });
    auto reply = world_.run(post_token_request(c, make_proof, token_endpoint(), std::move(form)));
    // A fatal assertion cannot be used in a function that returns a value. After a failure the
    // caller gets an empty reply, whose status then fails its checks too.
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : TokenEndpointReply{};
  }
  std::vector<std::string> state_changes() { return world_.app->payloads_named("gateway:state-change"); }

  // The provider has to stay declared before the browser, which takes its CA certificate during
  // construction.
  peers::OidcPeer peer_{short_lived_tokens()};
  SignInWorld& world_ = SignInWorld::get();
  platform::opener::fake::FakeUrlOpener opener_;
  peers::BrowserDouble browser_{peer_.ca_pem()};
  std::size_t log_mark_ = 0;
};

TEST_F(SessionLifetimeTest, RefreshWithDpopGivesATokenBoundToTheDeviceKey) {
  const auto before = world_.with_session([](AuthManager& a) { return *a.access_token; });
  auto user = world_.run(locked_refresh(world_.auth));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, "alice.example@corp.example");

  const auto [after, scheme] =
      world_.with_session([](AuthManager& a) { return std::pair(*a.access_token, auth_scheme(a)); });
  EXPECT_NE(after, before);
  EXPECT_EQ(scheme, "DPoP");

  // The provider's resource side takes the new token only with a proof of
  // the device key.
  const std::string userinfo = peer_.issuer() + "/protocol/openid-connect/userinfo";
  // The same token is sent twice and only the proof differs, so the 401 shows that the token alone
  // is not enough. The proof is made for this method, this URL and this very token.
  auto ask = [&](bool with_proof) {
    http::Request r;
    r.url = userinfo;
    r.headers.push_back({"Authorization", "DPoP " + after});
    if (with_proof)
      r.headers.push_back({"DPoP", *dpop::build_dpop_proof(world_.proofs, "GET", userinfo, after, std::nullopt)});
    auto c = client();
    return world_.run(c.send(std::move(r)))->status;
  };
  EXPECT_EQ(ask(true), 200);
  EXPECT_EQ(ask(false), 401);
}

TEST_F(SessionLifetimeTest, LogoutRevokesTheRefreshTokenAtTheProvider) {
  // The token is copied before the logout so that it can still be presented to the provider
  // afterwards.
  const auto refresh_token = world_.with_session([](AuthManager& a) { return *a.refresh_token; });
  world_.run(logout::perform_logout(world_.app, std::nullopt));

  EXPECT_EQ(testing::log_details("logout", log_mark_), std::vector<std::string>{"sitzung=ok widerruf=ok"});
  EXPECT_EQ(state_changes(), std::vector<std::string>{R"({"screen":"login","user":null,"error":null})"});
  EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));

  // The log line is only the client's own report. Trying the old token again shows that the
  // provider really stopped accepting it.
  const auto reply = grant(refresh_token);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(parse_oauth_error(reply.body), "invalid_grant");
}

TEST_F(SessionLifetimeTest, SessionEndedByTheProviderGivesOneBackgroundLogout) {
  // The provider ends the session behind the client's back.
  const auto refresh_token = world_.with_session([](AuthManager& a) { return *a.refresh_token; });
  http::Request revoke;
  revoke.method = "POST";
  revoke.url = peer_.issuer() + "/protocol/openid-connect/revoke";
  revoke.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  revoke.body = util::form_serialize(
      {{"client_id", peer_.options().client_id}, {"token", refresh_token}, {"token_type_hint", "refresh_token"}});
  auto c = client();
  // Without a confirmed revocation the refresh below would succeed and the test would prove
  // nothing.
  ASSERT_EQ(world_.run(c.send(std::move(revoke)))->status, 200);

  // Two background cycles find the token due; the first is refused.
  int disconnects = 0;
  // This stands in for the VPN disconnect that the refresh cycle can ask for, and counts the
  // calls.
  auto disconnect = [&]() -> boost::asio::awaitable<Expected<void>> {
    ++disconnects;
    co_return Expected<void>{};
  };
  // The second cycle runs after the refusal and must add nothing: the lists below allow exactly
  // one entry of each kind and one event to the interface.
  for (int i = 0; i < 2; ++i)
    world_.run(app::token_refresh_cycle(*world_.app, *world_.auth, "openvpn-global", disconnect));
  ASSERT_TRUE(testing::wait_for_session_ending());

  EXPECT_EQ(testing::log_details("revoked", log_mark_),
            std::vector<std::string>{"Anmeldung vom Server beendet: Sitzung beendet"});
  // The session was ended by the provider, so the sign-out has no token to send and reports
  // kein-token where a logout by the user reports ok.
  EXPECT_EQ(testing::log_details("logout", log_mark_),
            std::vector<std::string>{"sitzung=kein-token widerruf=kein-token"});
  EXPECT_EQ(state_changes(),
            std::vector<std::string>{R"({"screen":"login","user":null,"error":"auth.session_expired"})"});
  EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));
  EXPECT_FALSE(world_.with_session([](AuthManager& a) { return a.signed_in || a.access_token.has_value(); }));
  EXPECT_EQ(disconnects, 0) << "a failed refresh does not look at the groups";
}

}  // namespace
}  // namespace pallacor::auth
