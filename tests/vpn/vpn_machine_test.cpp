// The VPN state machine by sequences of inputs, without I/O: who may
// connect, what a disconnect cancels or overtakes, which events, pipe
// losses and time-outs still count, and the flow each state shows.
#include "vpn/vpn_machine.h"

#include <gtest/gtest.h>

namespace pallacor::vpn {
namespace {

// The variant's index picks the name, so kVpnStateNames must keep the order of the alternatives in
// VpnFlow.
std::string_view shown(const VpnMachine& m) { return flow::kVpnStateNames[m.flow_view().index()]; }

// The pipe number goes into connection, the field by which accepts() tells the current pipe from
// an older one.
vpn_ipc::ServiceEvent state_event(std::string state, std::uint64_t pipe) {
  vpn_ipc::ServiceEvent e;
  e.event = "state";
  e.state = std::move(state);
  e.connection = pipe;
  return e;
}

// A machine whose connect went out over pipe `pipe` and is connecting.
VpnMachine connecting_over(std::uint64_t pipe) {
  VpnMachine m;
  // The order matters: the ticket is claimed first, start_tunnel turns it into a running attempt,
  // and connect_accepted then binds the attempt to the pipe whose events and loss will count.
  const auto ticket = m.begin_connect();
  EXPECT_EQ(m.start_tunnel(ticket), TunnelStart::go);
  m.connect_accepted(pipe);
  return m;
}

// The caller picks the VpnState, so the text in event.state does not decide the outcome here. This
// also goes straight to on_state without asking accepts() first, which is why some tests can pass
// "x" or pipe 0.
void apply(VpnMachine& m, VpnState state, const vpn_ipc::ServiceEvent& event, const std::string& code = {}) {
  m.on_state(state, event, code);
}

TEST(VpnMachine, ConnectsClaimTheTunnelAndADisconnectCancelsThePreparingOnes) {
  VpnMachine m;
  const auto first = m.begin_connect();
  EXPECT_TRUE(first.claimed);
  // A second connect still gets a ticket, only an unclaimed one. Whether it may start is decided
  // later, in start_tunnel.
  const auto second = m.begin_connect();  // while the first prepares
  EXPECT_FALSE(second.claimed);
  EXPECT_EQ(m.start_tunnel(first), TunnelStart::go);
  EXPECT_EQ(m.start_tunnel(second), TunnelStart::already_active) << "the later of two connects";
  EXPECT_EQ(shown(m), "connecting");

  VpnMachine idle;
  const auto claimed = idle.begin_connect();
  const auto unclaimed = idle.begin_connect();
  // The disconnect falls between begin_connect and start_tunnel. It voids both tickets, claimed or
  // not, so neither preparing connect can bring up a tunnel after the user asked for none.
  idle.begin_disconnect();
  EXPECT_EQ(idle.start_tunnel(claimed), TunnelStart::cancelled);
  EXPECT_EQ(idle.start_tunnel(unclaimed), TunnelStart::cancelled);
  EXPECT_FALSE(idle.connect_preparing());
  EXPECT_EQ(shown(idle), "disconnected");
}

TEST(VpnMachine, OnlyTheCurrentConnectionsPipeAndGenerationMoveTheTunnel) {
  VpnMachine m = connecting_over(7);
  // The generation names the connection and the pipe number names its channel. An event has to
  // match both, so each of the two refusals below changes just one of them.
  const Generation g = m.generation();
  EXPECT_TRUE(m.accepts(g, state_event("connected", 7)));
  EXPECT_FALSE(m.accepts(g, state_event("connected", 6))) << "an older pipe";
  EXPECT_FALSE(m.accepts(g - 1, state_event("connected", 7))) << "an older connection";

  const auto other = m.pipe_lost(6);
  EXPECT_FALSE(other.applied);
  EXPECT_FALSE(other.show_screens) << "a tunnel on a newer pipe keeps its screen";
  EXPECT_EQ(m.state(), VpnState::Connecting);

  // The loss of pipe 7 ends the tunnel and forgets the pipe. An event that was accepted before the
  // loss is refused after it, with the same generation and pipe number.
  const auto own = m.pipe_lost(7);
  EXPECT_TRUE(own.applied);
  EXPECT_TRUE(own.show_screens);
  EXPECT_EQ(shown(m), "disconnected");
  EXPECT_FALSE(m.accepts(g, state_event("connected", 7))) << "the lost pipe's queued word";
}

TEST(VpnMachine, AServiceErrorAndTheEnginesOwnReconnectBackToConnected) {
  VpnMachine m = connecting_over(1);
  const auto ev = state_event("x", 1);
  apply(m, VpnState::Finalizing, ev);
  apply(m, VpnState::Connected, ev);
  // The machine's state is Connected here, but the flow stays at connecting with the step
  // TunnelUp, because the connected flow needs the link data that connected_link supplies.
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnConnecting{flow::ConnectStep::TunnelUp}))
      << "until the connected sequence learnt the gateway";
  EXPECT_TRUE(m.connected_link(m.generation(), ConnectedLink{100, "vpn.test", "10.8.0.1"}));
  EXPECT_EQ(shown(m), "connected");
  apply(m, VpnState::Error, ev, "vpn.TRANSPORT_ERROR: transport lost");
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnError{"vpn.TRANSPORT_ERROR: transport lost"}));
  // An error from the service is not final: the engine may go on to reconnect, and the flow then
  // leaves the error and counts attempt 1.
  apply(m, VpnState::Reconnecting, ev);
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnReconnecting{1}));
  apply(m, VpnState::Connected, ev);
  EXPECT_FALSE(m.connected_link(m.generation() + 1, ConnectedLink{200, "vpn.test", std::nullopt}));
  EXPECT_TRUE(m.connected_link(m.generation(), ConnectedLink{200, "vpn.test", std::nullopt}));
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnConnected{200, "vpn.test", "", std::nullopt}));
}

TEST(VpnMachine, ConnectedShowsTheSignInItAsksForAndAnInterruptedLink) {
  VpnMachine m = connecting_over(1);
  apply(m, VpnState::Connected, state_event("tunnel-ready", 1));
  const Generation g = m.generation();
  m.connected_link(g, ConnectedLink{100, "vpn.test", "10.8.0.1"});
  // The time without a link is taken out of the connected time by moving the start. Interrupted at
  // 150 and restored at 180 makes 30 seconds, so the start goes from 100 to 130.
  EXPECT_TRUE(m.link_interrupted(g, 150));
  EXPECT_EQ(shown(m), "interrupted");
  EXPECT_FALSE(m.on_reauth(PendingWebAuth{"https://sso/again", 400})) << "an interrupted link shows no sign-in";
  EXPECT_TRUE(m.link_restored(g, 180));
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnConnected{130, "vpn.test", "", "10.8.0.1"}));
  EXPECT_TRUE(m.on_reauth(PendingWebAuth{"https://sso/again", 500}));
  EXPECT_EQ(shown(m), "auth_required");
  // A sign-in is known by its deadline. The pending one ends at 500, so a watcher that comes back
  // with 400 settles nothing.
  EXPECT_FALSE(m.reauth_settled(g, 400)) << "an older sign-in's watcher";
  EXPECT_TRUE(m.reauth_settled(g, 500));
  EXPECT_EQ(shown(m), "connected");
  EXPECT_TRUE(m.web_auth_pending()) << "the page may still be reopened";
}

TEST(VpnMachine, ADisconnectsWaitIsOvertakenByAConnectOrANewerDisconnect) {
  VpnMachine m = connecting_over(1);
  m.begin_disconnect();
  m.disconnect_accepted(DisconnectEnd::after_confirmation);
  EXPECT_EQ(shown(m), "disconnecting");
  // The ticket is taken after disconnect_accepted and stands for this one wait. The next
  // begin_disconnect makes it stale, so only the newer wait may decide how the disconnect ends.
  const auto first = m.disconnect_ticket();
  m.begin_disconnect();  // the user asks again
  const auto second = m.disconnect_ticket();
  EXPECT_EQ(m.finish_disconnect(first, std::nullopt, ""), DisconnectFinish::overtaken);
  // The second argument is the state still reported when the wait ends. With "disconnecting" the
  // current ticket ends in failure and the given code becomes the error shown.
  EXPECT_EQ(m.finish_disconnect(second, std::string("disconnecting"), "vpn.disconnect_failed: x"),
            DisconnectFinish::failed);
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnError{"vpn.disconnect_failed: x"}));

  // A retry from the error keeps the error shown while it waits; a connect
  // then overtakes it.
  m.begin_disconnect();
  m.disconnect_accepted(DisconnectEnd::after_confirmation);
  EXPECT_EQ(shown(m), "error");
  const auto retry = m.disconnect_ticket();
  // The connect clears the old error at once and makes the retry's ticket stale. When that wait
  // ends late it reports overtaken and leaves the new attempt alone, which can still start.
  const auto ticket = m.begin_connect();
  EXPECT_TRUE(ticket.claimed);
  EXPECT_FALSE(m.disconnect_current(retry));
  EXPECT_EQ(shown(m), "disconnected");
  EXPECT_EQ(m.finish_disconnect(retry, std::nullopt, ""), DisconnectFinish::overtaken);
  EXPECT_EQ(m.start_tunnel(ticket), TunnelStart::go);
}

TEST(VpnMachine, OnlyTheLatestTimeOutOfAnAttemptCounts) {
  VpnMachine m = connecting_over(1);
  // Arming again replaces the earlier time-out, so the first token is stale even though the
  // machine is still connecting.
  const auto first = m.arm_timeout();
  const auto second = m.arm_timeout();
  EXPECT_FALSE(m.connect_timed_out(first, "vpn.connect_timeout: 60"));
  EXPECT_TRUE(m.connect_timed_out(second, "vpn.connect_timeout: 60"));
  EXPECT_EQ(m.state(), VpnState::Error);
  EXPECT_EQ(m.flow_view(), flow::VpnFlow(flow::VpnError{"vpn.connect_timeout: 60"}));
  EXPECT_EQ(m.start_tunnel(m.begin_connect()), TunnelStart::go) << "a new connect is not barred";

  const auto third = m.arm_timeout();
  // The third token is the latest one, yet it no longer counts, because Finalizing has taken the
  // machine out of the connect phase that the time-out guards.
  apply(m, VpnState::Finalizing, state_event("connected", 0));
  EXPECT_FALSE(m.connect_timed_out(third, "vpn.connect_timeout: 60")) << "the tunnel made progress";
}

}  // namespace
}  // namespace pallacor::vpn
