/*
 * Compares the JSON text of sample flow states with literal strings, and checks the variant of the
 * VPN state that goes into reports.
 */
#include <gtest/gtest.h>

#include "flow/states.h"

namespace pallacor::flow {
namespace {

TEST(FlowJson, StatesRenderStateFirstAndNullsForMissingOptionals) {
  struct Case {
    // Both sides are kept as text, not parsed, so member order is part of the check: state comes
    // first, then the fields in their fixed order.
    std::string got;
    std::string want;
  };
  // An unset optional is written as null instead of being left out, so a reader can count on the
  // member being there. Key spelling differs between the flows and must stay so: auth uses
  // auth_url and expires_at, while the VPN states use vpnIp.
  const Case cases[] = {
      {to_json_text(AuthAuthenticating{"https://idp/auth", 50000}),
       R"({"state":"authenticating","auth_url":"https://idp/auth","port":50000})"},
      {to_json_text(AuthAuthenticated{"a***@x.de", std::nullopt, 0}),
       R"({"state":"authenticated","email":"a***@x.de","acr":null,"expires_at":0})"},
      {to_json_text(AuthError{"auth.x", false}), R"({"state":"error","message":"auth.x","recoverable":false})"},
      {to_json_text(VpnConnecting{ConnectStep::TunnelUp}), R"({"state":"connecting","step":"tunnel_up"})"},
      {to_json_text(VpnAuthPending{"https://v/a"}), R"({"state":"auth_pending","challenge_url":"https://v/a"})"},
      {to_json_text(VpnConnected{5, "s", "10.0.0.2", std::nullopt}),
       R"({"state":"connected","since":5,"server":"s","vpnIp":"10.0.0.2","gateway":null})"},
      {to_json_text(VpnAuthRequired{5, "s", "ip", "gw", std::nullopt}),
       R"({"state":"auth_required","since":5,"server":"s","vpnIp":"ip","gateway":"gw","deadline":null})"},
      {to_json_text(VpnReconnecting{3}), R"({"state":"reconnecting","attempt":3})"},
      {to_json_text(PreflightRunning{PreflightPhase::Config, 2, 3}),
       R"({"state":"running","phase":"config","completed":2,"total":3})"},
      {to_json_text(PreflightFailed{{{"net", false, std::nullopt}}, "no net"}),
       R"({"state":"failed","checks":[{"name":"net","ok":false,"detail":null}],"blocker":"no net"})"},
      {to_json_text(UpdateDownloading{42, "1.2.3"}), R"({"state":"downloading","percent":42,"version":"1.2.3"})"},
      {to_json_text(UpdateError{UpdatePhase::Apply, "m"}), R"({"state":"error","phase":"apply","message":"m"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The report is a JSON value whose members are sorted by name, which is why "message" stands
// before "phase" in the error case although state comes first in the flow's own text. An empty
// VpnConnecting starts at the resolving step.
TEST(FlowJson, VpnReportRenamesStateToPhase) {
  EXPECT_EQ(util::to_text(vpn_flow_report(VpnConnecting{})), R"({"phase":"connecting","step":"resolving"})");
  EXPECT_EQ(util::to_text(vpn_flow_report(VpnError{"vpn.x"})), R"({"message":"vpn.x","phase":"error"})");
}

}  // namespace
}  // namespace pallacor::flow
