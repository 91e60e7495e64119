// The VPN manager driven by sequences of service events on manual clocks:
// every mapped state's effects, the reconnect count, the way down to
// disconnected, the pipe loss, and the mid-session sign-in.
#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "vpn_world.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using testing::flow_name;

// Tests feed service events to the manager and read the result twice: from the manager under its
// lock, and from the process-wide flow that the interface sees. Two clocks are in play and move
// separately: timer_ drives the time-outs and watchers, wall_ the deadlines.
class VpnManagerTest : public testing::VpnWorldTest {
 protected:
  // A connect attempt under way: state and flow connecting, time-out armed.
  void start_attempt() {
    // The manager is passed as a parameter so that the coroutine's own frame holds the shared
    // pointer. State and time-out are set under one lock, so no other holder of the lock sees an
    // attempt without its time-out.
    run([](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<void> {
      auto guard = co_await m->mutex.lock();
      m->value.set_vpn_state(VpnState::Connecting);
      VpnManagerRef self = m;
      co_await m->value.arm_connect_timeout(self);
    }(manager_));
  }

  // A tunnel that is up: the service's way there, and the connected flow
  // that the event consumer builds.
  void bring_up(std::optional<std::string> auth_pending_info = std::nullopt) {
    // The order follows a real connect. The sign-in window has to be announced before the tunnel
    // is up, "connected" brings the address, and "tunnel-ready" makes the state Connected. The
    // flow turns connected only with the link given below.
    start_attempt();
    if (auth_pending_info) feed(state_event("auth_pending", auth_pending_info));
    auto connected = state_event("connected");
    connected.vpnIp = "10.8.0.2";
    feed(connected);
    feed(state_event("tunnel-ready"));
    // What the event consumer's connected sequence learns.
    with_manager([this](VpnManager& m) {
      // The link is accepted only for the machine's current generation, so that is read in the
      // same locked call.
      return m.connected_link(m.machine().generation(), ConnectedLink{wall_.now_unix_s(), "vpn.zelvo.test", "10.8.0.1"});
    });
    ASSERT_TRUE(std::holds_alternative<flow::VpnConnected>(vpn_flow()));
    // Events of the set-up are dropped, so a test counts only what its own steps cause.
    world_.app->clear_events();
  }

  void install_handler(std::optional<std::string> error = std::nullopt) {
    auto handler = std::make_shared<const std::function<Expected<void>(const std::string&)>>(
        [this, error](const std::string& url) -> Expected<void> {
          // The URL is recorded before the error is returned, so opened_ also holds the pages
          // whose opening failed.
          opened_.push_back(url);
          if (error) return unexpected(*error);
          return {};
        });
    with_manager([handler](VpnManager& m) {
      m.set_web_auth_handler(handler);
      return 0;
    });
  }

  std::optional<PendingWebAuth> pending() {
    return with_manager([](VpnManager& m) { return m.web_auth_pending(); });
  }

  std::vector<std::string> opened_;
};

// Each row gives one service state to a new attempt, then lets the full time-out pass to see
// whether the state stopped it. Service states are matched by case, so "CONNECTED" changes
// nothing. A lone "tunnel-ready" makes the manager Connected while the flow stays connecting, as
// no link was learnt.
TEST_F(VpnManagerTest, EveryMappedStateAndItsEffects) {
  const struct {
    const char* service_state;
    std::optional<std::string> info;
    VpnState state;
    const char* flow;
    bool timeout_kept;
  } cases[] = {
      {"disconnected", std::nullopt, VpnState::Disconnected, "disconnected", false},
      {"connecting", std::nullopt, VpnState::Connecting, "connecting", true},
      {"auth_pending", "timeout 120", VpnState::AuthPending, "auth_pending", true},
      {"connected", std::nullopt, VpnState::Finalizing, "connecting", false},
      {"finalizing", std::nullopt, VpnState::Finalizing, "connecting", false},
      // "tunnel-ready" without "connected" before it: the time-out runs on.
      {"tunnel-ready", std::nullopt, VpnState::Connected, "connecting", true},
      {"reconnecting", std::nullopt, VpnState::Reconnecting, "reconnecting", true},
      {"error", std::nullopt, VpnState::Error, "error", false},
      {"CONNECTED", std::nullopt, VpnState::Connecting, "connecting", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service_state);
    // The flow belongs to the process and still shows where the previous row ended, so it is taken
    // back to disconnected before the next attempt.
    testing::reset_vpn_flow();
    start_attempt();
    world_.app->clear_events();
    auto event = state_event(c.service_state, c.info);
    // The event's name becomes the code behind the prefix "vpn.", here "vpn.AUTH_FAILED".
    if (std::string_view(c.service_state) == "error") event.name = "AUTH_FAILED";
    feed(event);
    EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), c.state);
    EXPECT_EQ(flow_name(vpn_flow()), c.flow);
    if (c.state == VpnState::Error) {
      EXPECT_EQ(with_manager([](VpnManager& m) { return m.last_error(); }), std::optional<std::string>("vpn.AUTH_FAILED"));
    }

    // The fixture's connect time-out is 60 seconds, so this step reaches it exactly and a time-out
    // that is still armed fires.
    advance(60s);
    const auto after = vpn_flow();
    if (c.timeout_kept) {
      ASSERT_TRUE(std::holds_alternative<flow::VpnError>(after));
      EXPECT_EQ(std::get<flow::VpnError>(after).message, "vpn.connect_timeout: 60");
      EXPECT_EQ(state_changes().back(), R"({"screen":"preflight","error":"vpn.connect_timeout: 60"})");
      // The attempt is over for the manager too: a new connect may begin.
      EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Error);
    } else {
      EXPECT_EQ(flow_name(after), c.flow);
      // The list was cleared before the event was fed, so this covers both the event itself and
      // the minute after it.
      EXPECT_TRUE(state_changes().empty());
    }
    EXPECT_EQ(flow_and_manager_view().first, flow_and_manager_view().second);
  }
}

TEST_F(VpnManagerTest, WindowDetailAndReconnectCount) {
  start_attempt();
  // The window is read from the text after "timeout", with a comma or a space between, so
  // "timeout,90" gives 90. "Timeout 5" does not match because of its capital, and a text that does
  // not match keeps the 90 already known.
  feed(state_event("auth_pending", "timeout,90"));
  feed(state_event("auth_pending", "Timeout 5"));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.auth_pending_timeout(); }), std::optional<std::int64_t>(90));
  auto connected = state_event("connected");
  connected.vpnIp = "10.8.0.2";
  feed(connected);
  feed(state_event("tunnel-ready"));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.detail(); }), std::optional<std::string>("10.8.0.2"));
  EXPECT_TRUE(with_manager([](VpnManager& m) { return m.was_connected(); }));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    feed(state_event("reconnecting"));
    EXPECT_EQ(std::get<flow::VpnReconnecting>(vpn_flow()).attempt, attempt);
  }
  // Reaching the connected state sets the count from 3 back to 0. The next "reconnecting"
  // therefore starts at 1, and the error after it leaves that 1 in place.
  feed(state_event("tunnel-ready"));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.reconnect_attempts(); }), 0);
  // A connection that ended while reconnecting keeps its count.
  feed(state_event("reconnecting"));
  // The event carries neither a name nor a text, so the code falls back to "vpn.unknown".
  feed(state_event("error"));
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.reconnect_attempts(); }), 1);
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.last_error(); }), std::optional<std::string>("vpn.unknown"));
}

TEST_F(VpnManagerTest, DisconnectedFromConnectedStepsThroughDisconnecting) {
  bring_up();
  // The manager gets the sending half and the test keeps the receiving one, which shows whether
  // the way down told the telemetry task to stop.
  auto [stop_tx, stop_rx] = runtime::oneshot<TelemetryStop>();
  with_manager([&](VpnManager& m) {
    m.replace_telemetry_stop(std::move(stop_tx));
    return 0;
  });
  feed(state_event("disconnected"));
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  const auto flows = vpn_flow_events();
  // The service sends a single event, but the flow has no direct step from connected to
  // disconnected, so the interface gets two events in this order.
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_NE(flows[0].find("\"disconnecting\""), std::string::npos);
  EXPECT_NE(flows[1].find("\"disconnected\""), std::string::npos);
  EXPECT_TRUE(stop_rx.try_receive()) << "the link-telemetry task was told to stop";
  // Either a kept connected mark or a kept address makes this fail; both belong to the ended
  // connection.
  EXPECT_FALSE(with_manager([](VpnManager& m) { return m.was_connected() || m.detail().has_value(); }));
}

// A lost pipe leaves nothing that could report the tunnel: whatever the
// manager read, it and the flow end disconnected, and only a client that is
// disconnected already sees no change.
TEST_F(VpnManagerTest, PipeLossAlwaysEndsDisconnected) {
  // The pipe number comes from the machine itself, so the loss counts as that of the current pipe.
  // Clearing the events first lets each drop be judged on its own.
  const auto drop_pipe = [this] {
    world_.app->clear_events();
    with_manager([](VpnManager& m) {
      m.on_pipe_dropped(m.machine().pipe());
      return 0;
    });
  };
  bring_up();
  drop_pipe();
  EXPECT_TRUE(std::holds_alternative<flow::VpnDisconnected>(vpn_flow()));
  EXPECT_EQ(vpn_flow_events().size(), 2u);  // disconnecting, disconnected

  start_attempt();
  feed(state_event("error", "tun device busy"));
  drop_pipe();
  // From the error the flow reaches disconnected in one step, while the connected tunnel above
  // needed two.
  EXPECT_EQ(vpn_flow_events(), std::vector<std::string>{R"({"state":"disconnected"})"});
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Disconnected);

  // Manager and flow are disconnected already, so a further loss publishes nothing.
  drop_pipe();
  EXPECT_TRUE(vpn_flow_events().empty());
}

TEST_F(VpnManagerTest, MidSessionSignInWithoutAnnouncedWindow) {
  log::LogCapture capture;
  install_handler();
  // No "auth_pending" is fed on the way up, so the manager knows no sign-in window and has to
  // assume 180 seconds.
  bring_up();
  vpn_ipc::ServiceEvent web_auth;
  web_auth.event = "web-auth";
  web_auth.url = "https://sso.zelvo.test/again";
  feed(web_auth);

  const std::int64_t now = wall_.now_unix_s();
  EXPECT_EQ(opened_, std::vector<std::string>{"https://sso.zelvo.test/again"});
  ASSERT_TRUE(std::holds_alternative<flow::VpnAuthRequired>(vpn_flow()));
  // The wall clock has not moved since the event, so the deadline is the present time plus the
  // assumed window.
  EXPECT_EQ(std::get<flow::VpnAuthRequired>(vpn_flow()).deadline, now + 180);
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::Connected) << "the tunnel stays up";
  EXPECT_EQ(capture.messages(spdlog::level::warn),
            std::vector<std::string>{
                "[vpn] mid-session sign-in: the connect carried no AUTH_PENDING timeout, assuming 180 s"});
  EXPECT_EQ(log_.events().back().detail, "mid-session, window 180 s");

  // The page can be opened again up to the deadline.
  wall_.advance(180s);
  // The deadline itself still counts: at exactly 180 seconds the page opens again, and one second
  // later reopening is refused. Only the wall clock moves here, so the watcher has not yet begun
  // to count down.
  EXPECT_TRUE(with_manager([](VpnManager& m) { return m.reopen_web_auth(); }));
  EXPECT_EQ(opened_.size(), 2u);
  wall_.advance(1s);
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.reopen_web_auth(); }).error(), "vpn.reauth_not_pending");

  // No refusal within window + 30 s: the watcher settles the flow.
  advance(209s);
  EXPECT_TRUE(std::holds_alternative<flow::VpnAuthRequired>(vpn_flow()));
  advance(1s);
  EXPECT_TRUE(std::holds_alternative<flow::VpnConnected>(vpn_flow()));
  EXPECT_TRUE(pending()) << "the watcher leaves the pending sign-in in place";
}

// The same refusal gets its code from the time it arrives, with a window of 120 seconds. At 110
// seconds it is a denial with the service's text, at 130 a time-out without it, and at 151, past
// the 30 seconds of grace, an ordinary service error.
TEST_F(VpnManagerTest, RefusalsWhilePendingByTime) {
  const struct {
    std::chrono::seconds after_deadline;
    const char* code;
  } cases[] = {
      {-10s, "vpn.reauth_denied: expired"}, {10s, "vpn.reauth_timeout"}, {31s, "vpn.SESSION_EXPIRED: expired"}};
  install_handler();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    testing::reset_vpn_flow();
    bring_up("timeout 120");
    vpn_ipc::ServiceEvent web_auth;
    web_auth.event = "web-auth";
    web_auth.url = "https://sso.zelvo.test/again";
    feed(web_auth);
    ASSERT_TRUE(pending());
    // The wall clock is not set back between rounds, so the deadline is compared with the present
    // time and not with a fixed number.
    EXPECT_EQ(pending()->deadline, wall_.now_unix_s() + 120);
    // Only the wall clock moves. Moving the timer clock as well could let the watcher settle the
    // sign-in before the refusal arrives.
    wall_.advance(120s + c.after_deadline);
    // The blanks around the text are trimmed, as the expected codes show.
    auto error = state_event("error", " expired ");
    error.name = "SESSION_EXPIRED";
    feed(error);
    EXPECT_EQ(std::get<flow::VpnError>(vpn_flow()).message, c.code);
    EXPECT_FALSE(pending()) << "the error state drops the pending sign-in";
  }
}

TEST_F(VpnManagerTest, RefusedUrlAndSignInDuringSetUp) {
  install_handler("vpn.web_auth_refused");
  bring_up();
  vpn_ipc::ServiceEvent web_auth;
  web_auth.event = "web-auth";
  web_auth.url = "https://evil.example/login";
  // The handler's refusal leaves the tunnel and its flow untouched, and no sign-in becomes pending
  // that could be reopened later.
  feed(web_auth);
  EXPECT_TRUE(std::holds_alternative<flow::VpnConnected>(vpn_flow()));
  EXPECT_FALSE(pending());

  // During set-up the page is only the pending challenge; a failed browser
  // start is no refusal.
  install_handler("auth.browser_open_failed: no browser");
  testing::reset_vpn_flow();
  start_attempt();
  web_auth.url = "https://sso.zelvo.test/first";
  feed(web_auth);
  ASSERT_TRUE(std::holds_alternative<flow::VpnAuthPending>(vpn_flow()));
  EXPECT_EQ(std::get<flow::VpnAuthPending>(vpn_flow()).challenge_url, "https://sso.zelvo.test/first");
  EXPECT_EQ(with_manager([](VpnManager& m) { return m.state(); }), VpnState::AuthPending);
  // The pending sign-in belongs to a tunnel that is up; during set-up the URL lives in the flow
  // alone.
  EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace pallacor::vpn

namespace pallacor::vpn {
namespace {

// The time-out runs as a task of its own, and an abort may meet it before its first step or while
// it waits on the clock. Trying 0 to 3 yields between arming and aborting covers these moments,
// and in none of them may the time-out still fire.
TEST_F(VpnManagerTest, TimeOutAbortedRightAfterArming) {
  for (int yields = 0; yields < 4; ++yields) {
    SCOPED_TRACE(yields);
    testing::reset_vpn_flow();
    run([](std::shared_ptr<SharedVpnManager> m, int posts) -> boost::asio::awaitable<void> {
      auto guard = co_await m->mutex.lock();
      m->value.set_vpn_state(VpnState::Connecting);
      VpnManagerRef self = m;
      co_await m->value.arm_connect_timeout(self);
      // Each post puts this coroutine at the back of the executor's queue, so tasks that are ready
      // get a turn before the abort. The manager's lock stays held throughout.
      for (int i = 0; i < posts; ++i)
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      m->value.abort_connect_timeout();
    }(manager_, yields));
    // This is the full connect time-out. A flow that is still connecting afterwards proves that
    // the abort took effect.
    advance(std::chrono::seconds(60));
    EXPECT_TRUE(std::holds_alternative<flow::VpnConnecting>(vpn_flow()));
  }
}

}  // namespace
}  // namespace pallacor::vpn

namespace pallacor::vpn {
namespace {

// The check receives the finished code with its "vpn." prefix, once for the one error event.
TEST_F(VpnManagerTest, ErrorCodesGoToTheRevocationCheck) {
  std::vector<std::string> checked;
  with_manager([&](VpnManager& m) {
    m.set_revocation_check([&](const std::string& code) { checked.push_back(code); });
    return 0;
  });
  start_attempt();
  // A text of blanks counts as none, so nothing follows the code. The fatal mark appears only in
  // the log line and is not part of the code that the check gets.
  auto revoked = state_event("error", "  ");
  revoked.name = "TLS_ALERT_CERTIFICATE_REVOKED";
  revoked.fatal = true;
  // The capture starts after the attempt is set up, so the exact comparison below sees only errors
  // logged by the event.
  log::LogCapture capture;
  feed(revoked);
  EXPECT_EQ(checked, std::vector<std::string>{"vpn.TLS_ALERT_CERTIFICATE_REVOKED"});
  EXPECT_EQ(capture.messages(spdlog::level::err),
            std::vector<std::string>{"[vpn] Error: vpn.TLS_ALERT_CERTIFICATE_REVOKED (fatal)"});
}

}  // namespace
}  // namespace pallacor::vpn
