// Revocation notices: which error strings end the session, in which auth
// states, and that notices arriving together end it once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auth/auth_manager.h"
#include "flow/orchestrator.h"
#include "lib/connection_log.h"
#include "lib/log_capture.h"
#include "revocation/session_ending.h"
#include "runtime/runtime.h"
#include "testkit/recording_app.h"
#include "vpn/vpn_manager.h"

namespace pallacor::revocation {
namespace {

// One process-wide world: flows, a signed-in session with no tokens worth
// sending (so the sign-out stays local), a disconnected VPN manager.
struct World {
  runtime::Runtime runtime;
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<auth::SharedAuthManager> session;

  World() {
    runtime.start();
    flow::init(std::make_unique<flow::FlowOrchestrator>(app));
    brand::KeycloakConfig keycloak{"https://idp.test", "ovpn", "client", "https://idp.test/cb"};
    auth::AuthEnvironment env;
    env.make_proof = [](auto, auto, auto, auto) -> Expected<std::string> { return std::string("proof"); };
    env.end_refused_session = [] { end_session_refresh_refused(); };
    session = std::make_shared<auth::SharedAuthManager>(
        auth::auth_manager_new(keycloak, std::nullopt, runtime.blocking_executor(), std::move(env)));
    app->states().manage<auth::SharedAuthManager>("auth", session);
    app->states().manage<vpn::SharedVpnManager>("vpn", vpn::vpn_manager_new());
  }
  static World& get() {
    static World* world = new World();
    return *world;
  }
};

void put_auth_flow(const flow::AuthFlow& target) {
  auto& flows = flow::get();
  if (!std::holds_alternative<flow::AuthLoggedOut>(flows.snapshot().auth)) flows.set_auth(flow::AuthLoggedOut{});
  if (std::holds_alternative<flow::AuthLoggedOut>(target)) return;
  flows.set_auth(flow::AuthAuthenticating{"https://idp.test/auth", 1});
  if (!std::holds_alternative<flow::AuthAuthenticating>(target)) flows.set_auth(target);
}

bool wait_for_session_ending() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (SESSION_ENDING.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return !SESSION_ENDING.load();
}

class SessionEndingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_session_ending());
    put_auth_flow(flow::AuthAuthenticated{"a***@corp.example", std::nullopt, 1});
    world_.app->clear_events();
    mark_ = lib::connection_log().events().size();
  }
  // Hands the notices to the runtime one after the other in one task, as a
  // burst of reports from the VPN side would arrive.
  void notify(std::vector<std::string> errors) {
    world_.runtime.block_on(
        [](std::shared_ptr<lib::AppHandle> app, std::vector<std::string> notices) -> boost::asio::awaitable<void> {
          for (const auto& e : notices) end_session_if_revoked(app, e);
          co_return;
        }(world_.app, std::move(errors)));
    ASSERT_TRUE(wait_for_session_ending());
  }
  std::vector<std::string> entries(const std::string& kind) {
    std::vector<std::string> out;
    const auto events = lib::connection_log().events();
    for (std::size_t i = mark_; i < events.size(); ++i)
      if (events[i].kind == kind) out.push_back(events[i].detail);
    return out;
  }
  std::vector<std::string> state_changes() { return world_.app->payloads_named("gateway:state-change"); }

  World& world_ = World::get();
  std::size_t mark_ = 0;
};

TEST_F(SessionEndingTest, OnlyTheTwoRevocationCodesEndTheSession) {
  struct Case {
    std::string error;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"ccd.device_revoked", "ccd.device_revoked"},
      {"ccd.device_revoked: Gerät wurde entfernt: am 3.1.", "ccd.device_revoked"},
      {"  vpn.TLS_ALERT_CERTIFICATE_REVOKED \t", "vpn.TLS_ALERT_CERTIFICATE_REVOKED"},
      {"ccd.device_revoked_x", std::nullopt},
      {"CCD.DEVICE_REVOKED", std::nullopt},
      {"vpn.connect_timeout", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SetUp();
    notify({c.error});
    if (c.reason) {
      EXPECT_EQ(entries("revoked"), std::vector<std::string>{*c.reason + ": Sitzung beendet"});
      EXPECT_EQ(entries("logout"), std::vector<std::string>{"sitzung=kein-token widerruf=kein-token"});
      EXPECT_EQ(state_changes(),
                std::vector<std::string>{R"({"screen":"login","user":null,"error":")" + *c.reason + R"("})"});
      EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));
    } else {
      EXPECT_TRUE(entries("revoked").empty());
      EXPECT_TRUE(state_changes().empty());
      EXPECT_TRUE(std::holds_alternative<flow::AuthAuthenticated>(flow::get().snapshot().auth));
    }
  }
}

TEST_F(SessionEndingTest, NoticeCountsOnlyWhileASessionExists) {
  const std::pair<flow::AuthFlow, bool> cases[] = {
      {flow::AuthError{"vpn.connect_timeout", true}, true},
      {flow::AuthAuthenticating{"https://idp.test/auth", 1}, false},
      {flow::AuthLoggedOut{}, false},
  };
  for (const auto& [state, ends] : cases) {
    SCOPED_TRACE(flow::kAuthStateNames[state.index()]);
    SetUp();
    put_auth_flow(state);
    world_.app->clear_events();
    notify({"ccd.device_revoked"});
    EXPECT_EQ(entries("logout").size(), ends ? 1u : 0u);
    EXPECT_EQ(state_changes().size(), ends ? 1u : 0u);
  }
}

TEST_F(SessionEndingTest, NoticesTogetherEndTheSessionOnce) {
  log::LogCapture capture;
  notify({"ccd.device_revoked", "vpn.TLS_ALERT_CERTIFICATE_REVOKED"});
  EXPECT_EQ(entries("revoked"), std::vector<std::string>{"ccd.device_revoked: Sitzung beendet"});
  EXPECT_EQ(entries("logout").size(), 1u);
  std::vector<std::string> warnings;
  for (const auto& r : capture.records())
    if (r.target == "zelvo_gateway_lib::revocation") warnings.push_back(r.message);
  EXPECT_EQ(warnings, std::vector<std::string>{"[auth] device revoked (ccd.device_revoked) -- ending the session"});
  EXPECT_EQ(state_changes(),
            std::vector<std::string>{R"({"screen":"login","user":null,"error":"ccd.device_revoked"})"});

  // Once that sign-out has run through, the next session can be ended again.
  put_auth_flow(flow::AuthAuthenticated{"a***@corp.example", std::nullopt, 1});
  notify({"vpn.TLS_ALERT_CERTIFICATE_REVOKED"});
  EXPECT_EQ(entries("logout").size(), 2u);
}

TEST_F(SessionEndingTest, RefusedRefreshIsDroppedWhileASignOutRuns) {
  auto held = SessionEndingGuard::try_acquire();
  ASSERT_TRUE(held);
  world_.runtime.block_on([]() -> boost::asio::awaitable<void> {
    end_session_refresh_refused();
    co_return;
  }());
  EXPECT_TRUE(entries("revoked").empty());
  held.reset();
  EXPECT_FALSE(SESSION_ENDING.load());

  world_.runtime.block_on([]() -> boost::asio::awaitable<void> {
    end_session_refresh_refused();
    co_return;
  }());
  ASSERT_TRUE(wait_for_session_ending());
  EXPECT_EQ(entries("revoked"), std::vector<std::string>{"Anmeldung vom Server beendet: Sitzung beendet"});
  EXPECT_EQ(state_changes(),
            std::vector<std::string>{R"({"screen":"login","user":null,"error":"auth.session_expired"})"});
}

}  // namespace
}  // namespace pallacor::revocation
