// The pure readings of the service's state events: name mapping, the
// connect time-out rule, error codes, the sign-in window, and the screens
// the event consumer sends for each change.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "flow/state_change.h"
#include "vpn/screen_notices.h"
#include "vpn/service_state.h"

namespace pallacor::vpn {
namespace {

using S = VpnState;

// The service's "connected" is read as Finalizing, and that step ends the connect time-out;
// "tunnel-ready" gives Connected and does not end it. Names must match to the letter: another
// case, an underscore for the hyphen or a leading blank gives no state at all.
TEST(ServiceState, NamesMapExactlyAndOnlyTunnelReadyIsConnected) {
  const struct {
    const char* name;
    std::optional<S> state;
    bool ends_timeout;
  } cases[] = {
      {"disconnected", S::Disconnected, true},
      {"connecting", S::Connecting, false},
      {"auth_pending", S::AuthPending, false},
      {"connected", S::Finalizing, true},
      {"finalizing", S::Finalizing, true},
      {"tunnel-ready", S::Connected, false},
      {"reconnecting", S::Reconnecting, false},
      {"error", S::Error, true},
      {"Connected", std::nullopt, false},
      {"tunnel_ready", std::nullopt, false},
      {"", std::nullopt, false},
      {" error", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_service_state(c.name), c.state);
    // An unknown name has no state to ask about, so the last column of those rows is not used.
    if (c.state) {
      EXPECT_EQ(state_ends_connect_timeout(*c.state), c.ends_timeout);
    }
  }
  // The way back is not an exact inverse: both "connected" and "finalizing" are read as
  // Finalizing, which is written as "finalizing".
  EXPECT_EQ(vpn_state_name(S::AuthPending), "auth_pending");
  EXPECT_EQ(vpn_state_name(S::Finalizing), "finalizing");
}

TEST(ServiceState, ErrorCodeForms) {
  using O = std::optional<std::string>;
  // Both texts are trimmed first. A name that has the form of a code goes after "vpn.", with the
  // info behind a colon; a blank or hyphen inside it turns the whole into "vpn.error" with the
  // texts joined. Without a name, an info that looks like a code takes its place, and two empty
  // texts give "vpn.unknown".
  const struct {
    O name, info;
    const char* code;
  } cases[] = {
      {"AUTH_FAILED", "bad password", "vpn.AUTH_FAILED: bad password"},
      {"  AUTH_FAILED ", "  ", "vpn.AUTH_FAILED"},
      {"AUTH FAILED", "bad password", "vpn.error: AUTH FAILED bad password"},
      {"AUTH-FAILED", std::nullopt, "vpn.error: AUTH-FAILED"},
      {std::nullopt, "TLS_ALERT_CERTIFICATE_REVOKED", "vpn.TLS_ALERT_CERTIFICATE_REVOKED"},
      {"", "server went away", "vpn.error: server went away"},
      {std::nullopt, std::nullopt, "vpn.unknown"},
      {" ", "\t", "vpn.unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(service_error_code(c.name, c.info), c.code);
  }
}

TEST(ServiceState, AuthPendingWindowTexts) {
  // The number is the whole word after the first lower-case "timeout", set off by white space or a
  // comma, so "12s" does not count as 12. It must be above zero and fit in 64 signed bits:
  // 9223372036854775807 is accepted, and one more gives nothing instead of a wrapped value.
  const struct {
    const char* info;
    std::optional<std::int64_t> window;
  } cases[] = {
      {"timeout 120", 120},
      {"timeout,90", 90},
      {"need web sign-in, timeout +45, then done", 45},
      {"timeout\u00a030", 30},  // no-break space is white space
      {"Timeout 5", std::nullopt},
      {"timeout 0", std::nullopt},
      {"timeout -5", std::nullopt},
      {"timeout soon", std::nullopt},
      {"timeout 12s", std::nullopt},
      {"timeout", std::nullopt},
      {"timeout x timeout 60", std::nullopt},  // only the first is tried
      {"timeout 9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"timeout 9223372036854775808", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(auth_pending_window(c.info), c.window);
  }
}

// Comparing the JSON text tells a field that is absent from one that is null: {} carries neither
// screen nor error, while {"error":null} carries an error without a value.
std::string notice_json(const flow::StateChange& c) { return flow::state_change_to_json(c); }

TEST(ScreenNotices, ByNewStateAndWhetherTheTunnelWasUp) {
  // was_connected decides whether a reconnect names a screen: Connecting to Reconnecting sends
  // "connecting", but once the tunnel was up only the error field goes out. An Error state without
  // a recorded error is reported as "vpn.unknown". Reaching Connected has an empty notice and asks
  // for the connected sequence instead.
  const struct {
    S before, after;
    bool was_connected;
    std::optional<std::string> last_error;
    bool disconnecting_first, connected_sequence;
    const char* notice;
  } cases[] = {
      {S::Connected, S::Disconnected, false, std::nullopt, true, false, R"({"screen":"preflight","error":null})"},
      {S::Disconnected, S::Connecting, false, std::nullopt, false, false, "{}"},
      {S::Connecting, S::AuthPending, false, std::nullopt, false, false, "{}"},
      {S::Connecting, S::Finalizing, false, std::nullopt, false, false, R"({"screen":"connecting","error":null})"},
      {S::Connecting, S::Reconnecting, false, std::nullopt, false, false, R"({"screen":"connecting","error":null})"},
      {S::Connected, S::Reconnecting, true, std::nullopt, false, false, R"({"error":null})"},
      {S::Reconnecting, S::Finalizing, true, std::nullopt, false, false, R"({"error":null})"},
      {S::Connecting, S::Error, false, std::nullopt, false, false, R"({"screen":"preflight","error":"vpn.unknown"})"},
      {S::Connected, S::Error, false, "vpn.AUTH_FAILED", false, false,
       R"({"screen":"preflight","error":"vpn.AUTH_FAILED"})"},
      {S::Finalizing, S::Connected, true, std::nullopt, false, true, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(vpn_state_name(c.before)) + " -> " + std::string(vpn_state_name(c.after)));
    auto plan = plan_state_notice(c.before, c.after, c.was_connected, c.last_error);
    // The plan is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->disconnecting_first, c.disconnecting_first);
    EXPECT_EQ(plan->connected_sequence, c.connected_sequence);
    EXPECT_EQ(notice_json(plan->notice), c.notice);
  }
  // An unchanged state gives no plan at all, unlike Disconnected to Connecting, which gives a plan
  // with an empty notice.
  EXPECT_FALSE(plan_state_notice(S::Connected, S::Connected, true, std::nullopt));
}

}  // namespace
}  // namespace pallacor::vpn
