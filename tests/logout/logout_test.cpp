// The sign-out sequence against the HTTPS double playing the identity
// provider: the two forms, their results, and the local clean-up.
#include <gtest/gtest.h>

#include "auth/sign_out.h"
#include "logout/logout.h"
#include "idp_double.h"
#include "lib/log_capture.h"
#include "session_test_support.h"
#include "sign_in_fixture.h"
#include "vpn/vpn_manager.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::auth {
namespace {

using testing::IdpDouble;
using testing::SignInWorld;

// Each test gets its own provider double, but the SignInWorld is one shared object. What an
// earlier test left there must therefore be replaced or cleared before results are compared, which
// sign_in does for the session, the events and the log position.
class LogoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager stays in the shared world after the first test, so it is added only when absent.
    if (!world_.app->states().try_get<vpn::SharedVpnManager>())
      world_.app->states().manage<vpn::SharedVpnManager>("vpn", vpn::vpn_manager_new());
    ASSERT_TRUE(testing::wait_for_session_ending());
  }
  void sign_in(bool reachable = true) {
    world_.with_session([&](AuthManager& a) {
      a = idp_.make_session(world_.runtime.blocking_executor(), reachable);
      idp_.sign_in(a, {"staff"}, 300'000);
      return 0;
    });
    testing::put_auth_flow(flow::AuthAuthenticated{"a***@corp.example", std::nullopt, 1});
    // Cleared after the flow was set, so that state_changes() holds only what the logout itself
    // emits. The log is not cleared; its current length is kept instead, and log_details reads
    // from that mark.
    world_.app->clear_events();
    log_mark_ = lib::connection_log().events().size();
  }
  // Runs the sign-out to its end before returning, so callers can check results at once. The
  // reason ends up as "error" in the state change, or null when there is none.
  void logout(std::optional<std::string> reason = std::nullopt) {
    world_.run(logout::perform_logout(world_.app, std::move(reason)));
  }
  // Queues one answer for a POST to this path, so it has to be called before logout(). With 302 a
  // Location is added; the expected result http-302 shows that the redirect itself is taken as the
  // answer and not followed.
  void answer(const char* path, int status) {
    peers::ScriptedAnswer a;
    a.status = status;
    a.body = "<html>page</html>";
    a.content_type = "text/html";
    if (status == 302) a.headers.push_back({"Location", "https://gateway.test/elsewhere"});
    idp_.server().enqueue("POST", path, a);
  }
  // Path and body of every request the provider saw, in order.
  std::vector<std::pair<std::string, std::string>> provider_requests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : idp_.server().requests()) {
      // Requests to the certs path are no part of the sign-out and would upset the exact
      // comparisons.
      if (r.path == testing::kDoubleCertsPath) continue;
      // The forms carry the client id and token in their body, so neither header may appear.
      // EXPECT lets the list be completed even when one does.
      EXPECT_FALSE(r.header("Authorization")) << r.path;
      EXPECT_FALSE(r.header("DPoP")) << r.path;
      out.emplace_back(r.path, r.body);
    }
    return out;
  }
  // Also looks at the fields of a sign-in still in progress, since a logout has to drop these
  // along with the tokens.
  bool session_is_empty() {
    return world_.with_session([](AuthManager& a) {
      return !a.access_token && !a.refresh_token && !a.id_token && !a.token_type && !a.user && !a.expires_at_ms &&
             !a.signed_in && !a.login_in_progress && !a.pending_auth_url && !a.login_cancel;
    });
  }
  std::vector<std::string> state_changes() { return world_.app->payloads_named("gateway:state-change"); }

  SignInWorld& world_ = SignInWorld::get();
  IdpDouble idp_;
  std::size_t log_mark_ = 0;
};

TEST_F(LogoutTest, EndsTheProviderSessionThenRevokesAndRecordsBothResults) {
  struct Case {
    int logout_status;
    int revoke_status;
    std::string detail;
  };
  const Case cases[] = {
      {200, 200, "sitzung=ok widerruf=ok"},
      {302, 400, "sitzung=http-302 widerruf=http-400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // Both rounds use the same double; without this the second would also see the two requests of
    // the first.
    idp_.server().clear_log();
    sign_in();
    // A browser sign-in is waiting as well: its listener must be told to stop.
    auto [cancel_tx, cancel_rx] = runtime::oneshot<CancelSignal>();
    // The sender is moved into the session, leaving the test only the receiver. A signal found
    // there later can thus only come through the session's login_cancel.
    world_.with_session([&, tx = &cancel_tx](AuthManager& a) {
      a.login_in_progress = true;
      a.pending_auth_url = "https://gateway.test/auth?x";
      a.login_cancel.emplace(std::move(*tx));
      return 0;
    });
    // Filled beforehand, so that the empty configuration expected below proves a clean-up.
    web_apps::set_web_apps({{{1, "Wiki", "https://wiki.corp.example/", "wiki.corp.example"}}, "10.0.0.53", {"corp"}});
    answer(testing::kDoubleLogoutPath, c.logout_status);
    answer(testing::kDoubleRevokePath, c.revoke_status);

    logout();

    // Order matters here: the session is ended with the id token first, then the refresh token is
    // revoked. The second case expects the same two requests, so a 302 to the first form does not
    // keep the second from being sent.
    EXPECT_EQ(provider_requests(),
              (std::vector<std::pair<std::string, std::string>>{
                  {testing::kDoubleLogoutPath, "client_id=kestrawick-gateway-native&id_token_hint=id-1"},
                  {testing::kDoubleRevokePath,
                   "client_id=kestrawick-gateway-native&token=rt-1&token_type_hint=refresh_token"}}));
    EXPECT_EQ(testing::log_details("logout", log_mark_), std::vector<std::string>{c.detail});
    EXPECT_TRUE(session_is_empty());
    EXPECT_TRUE(cancel_rx.try_receive()) << "the waiting sign-in was cancelled";
    EXPECT_EQ(web_apps::web_apps_snapshot(), web_apps::WebAppsConfig{});
    EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));
    EXPECT_EQ(state_changes(), std::vector<std::string>{R"({"screen":"login","user":null,"error":null})"});
  }
}

TEST_F(LogoutTest, AbsentTokenIsNotSent) {
  sign_in();
  // The comma expression resets the token and still gives with_session a value to return.
  world_.with_session([](AuthManager& a) { return a.id_token.reset(), 0; });
  answer(testing::kDoubleRevokePath, 200);
  logout("ccd.device_revoked");
  auto requests = provider_requests();
  // ASSERT, because the next line reads requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, testing::kDoubleRevokePath);
  EXPECT_EQ(testing::log_details("logout", log_mark_), std::vector<std::string>{"sitzung=kein-token widerruf=ok"});
  EXPECT_EQ(state_changes(),
            std::vector<std::string>{R"({"screen":"login","user":null,"error":"ccd.device_revoked"})"});
}

TEST_F(LogoutTest, ProviderDownStillEndsTheLocalSession) {
  sign_in(/*reachable=*/false);
  // Already logged out in the flow: no second transition, the screen still changes.
  testing::put_auth_flow(flow::AuthLoggedOut{});
  // Setting the flow may have emitted events of its own, which would spoil the check for no
  // flow:auth event.
  world_.app->clear_events();
  log::LogCapture capture;

  logout();

  EXPECT_EQ(testing::log_details("logout", log_mark_), std::vector<std::string>{"sitzung=fehler widerruf=fehler"});
  std::vector<std::string> failures;
  for (const auto& m : capture.messages(spdlog::level::warn))
    if (m.starts_with("[auth] logout failed: ") || m.starts_with("[auth] revoke failed: "))
      failures.push_back(m.substr(0, 14));
  // Fourteen characters reach just past "[auth] logout ", which cuts off the error text and leaves
  // only which step failed, and in which order.
  EXPECT_EQ(failures, (std::vector<std::string>{"[auth] logout ", "[auth] revoke "}));
  EXPECT_TRUE(capture.contains("[auth] Logout: session=fehler revocation=fehler"));
  EXPECT_TRUE(session_is_empty());
  EXPECT_TRUE(world_.app->events_named("flow:auth").empty());
  EXPECT_EQ(state_changes(), std::vector<std::string>{R"({"screen":"login","user":null,"error":null})"});
}

}  // namespace
}  // namespace pallacor::auth
