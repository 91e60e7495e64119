#include "vpn/vpn_machine.h"

#include <algorithm>
#include <variant>

namespace pallacor::vpn {

namespace {

bool building_or_up(VpnState state) {
  return state == VpnState::Connecting || state == VpnState::Finalizing || state == VpnState::Connected;
}

}  // namespace

void VpnMachine::set_state(VpnState state, std::optional<std::string> detail) {
  if (state != VpnState::Connected) {
    // What belongs to a connected tunnel goes with it.
    web_auth_pending_.reset();
    link_.reset();
    auth_required_deadline_.reset();
    interrupted_at_.reset();
  }
  state_ = state;
  detail_ = std::move(detail);
}

flow::VpnFlow VpnMachine::connected_view() const {
  // The tunnel is up, but the connected sequence has not yet learnt the
  // gateway: the interface still sees the tunnel being finished.
  if (!link_) return flow::VpnConnecting{flow::ConnectStep::TunnelUp};
  const std::string vpn_ip = detail_.value_or("");
  if (auth_required_deadline_)
    return flow::VpnAuthRequired{link_->since, link_->server, vpn_ip, link_->gateway, auth_required_deadline_};
  if (interrupted_at_) return flow::VpnInterrupted{link_->since, link_->server, vpn_ip, link_->gateway, *interrupted_at_};
  return flow::VpnConnected{link_->since, link_->server, vpn_ip, link_->gateway};
}

flow::VpnFlow VpnMachine::flow_view() const {
  if (wait_ == Wait::shows_disconnecting) return flow::VpnDisconnecting{};
  if (wait_ == Wait::keeps_error) return flow::VpnError{last_error_.value_or("vpn.unknown")};
  switch (state_) {
    case VpnState::Disconnected:
      return flow::VpnDisconnected{};
    case VpnState::Connecting:
      return flow::VpnConnecting{flow::ConnectStep::Resolving};
    case VpnState::AuthPending:
      return flow::VpnAuthPending{challenge_url_};
    case VpnState::Finalizing:
      return flow::VpnConnecting{flow::ConnectStep::TunnelUp};
    case VpnState::Connected:
      return connected_view();
    case VpnState::Reconnecting:
      return flow::VpnReconnecting{reconnect_attempts_};
    case VpnState::Error:
      break;
  }
  return flow::VpnError{last_error_.value_or("vpn.unknown")};
}

// ------------------------------------------------------------------ connect

ConnectTicket VpnMachine::begin_connect() {
  const bool free = (state_ == VpnState::Disconnected || state_ == VpnState::Error) && !connect_preparing_;
  if (!free) return ConnectTicket{generation_, disconnect_serial_, false};
  ++generation_;
  connect_preparing_ = true;
  // A disconnect still waiting for the service is overtaken: this connect
  // owns the tunnel from now on.
  wait_ = Wait::none;
  return ConnectTicket{generation_, disconnect_serial_, true};
}

void VpnMachine::end_preparation(const ConnectTicket& ticket) {
  if (ticket.claimed && ticket.generation == generation_) connect_preparing_ = false;
}

TunnelStart VpnMachine::tunnel_start(const ConnectTicket& ticket) const {
  if (building_or_up(state_)) return TunnelStart::already_active;
  if (!ticket_current(ticket)) return TunnelStart::cancelled;
  return TunnelStart::go;
}

TunnelStart VpnMachine::start_tunnel(const ConnectTicket& ticket) {
  if (const auto start = tunnel_start(ticket); start != TunnelStart::go) return start;
  if (!ticket.claimed) ++generation_;
  connect_preparing_ = false;
  disconnect_requested_ = false;
  wait_ = Wait::none;
  was_connected_ = false;
  auth_pending_timeout_.reset();
  last_error_.reset();
  challenge_url_.clear();
  set_state(VpnState::Connecting);
  return TunnelStart::go;
}

void VpnMachine::connect_refused(std::string code) {
  timeout_armed_ = false;
  last_error_ = std::move(code);
  set_state(VpnState::Error);
}

std::uint64_t VpnMachine::arm_timeout() {
  timeout_armed_ = true;
  return ++timeout_serial_;
}

bool VpnMachine::connect_timed_out(std::uint64_t serial, std::string code) {
  if (!timeout_armed_ || serial != timeout_serial_) return false;
  timeout_armed_ = false;
  last_error_ = std::move(code);
  was_connected_ = false;
  set_state(VpnState::Error);
  return true;
}

// ----------------------------------------------------------- service events

bool VpnMachine::accepts(Generation generation, const vpn_ipc::ServiceEvent& event) const {
  if (generation != generation_ || event.connection != pipe_) return false;
  return !(disconnect_requested_ && event.event == "state");
}

VpnMachine::StateEffects VpnMachine::on_state(VpnState mapped, const vpn_ipc::ServiceEvent& event,
                                              const std::string& error_code) {
  StateEffects effects;
  effects.stop_timeout = state_ends_connect_timeout(mapped);
  if (effects.stop_timeout) timeout_armed_ = false;
  switch (mapped) {
    case VpnState::Disconnected:
      set_state(VpnState::Disconnected);
      reconnect_attempts_ = 0;
      was_connected_ = false;
      effects.stop_telemetry = true;
      break;
    case VpnState::Connecting:
      set_state(VpnState::Connecting);
      break;
    case VpnState::AuthPending:
      if (auto window = auth_pending_window(event.info.value_or(""))) auth_pending_timeout_ = window;
      challenge_url_.clear();
      set_state(VpnState::AuthPending);
      break;
    case VpnState::Finalizing:
      // A service that re-establishes a tunnel may leave the address out:
      // the tunnel keeps the one it had.
      set_state(VpnState::Finalizing, event.vpnIp && !event.vpnIp->empty() ? event.vpnIp : detail_);
      break;
    case VpnState::Connected:
      // The address and a pending mid-session sign-in stay; a tunnel that
      // was up already stays as it is.
      state_ = VpnState::Connected;
      reconnect_attempts_ = 0;
      was_connected_ = true;
      break;
    case VpnState::Reconnecting:
      set_state(VpnState::Reconnecting, detail_);  // the address survives the reconnect
      ++reconnect_attempts_;
      break;
    case VpnState::Error:
      last_error_ = error_code;
      set_state(VpnState::Error);
      was_connected_ = false;
      effects.stop_telemetry = true;
      break;
  }
  return effects;
}

void VpnMachine::on_challenge(std::string url) {
  if (state_ == VpnState::Disconnected || state_ == VpnState::Error || state_ == VpnState::Connected) return;
  challenge_url_ = std::move(url);
  set_state(VpnState::AuthPending);
}

bool VpnMachine::on_reauth(PendingWebAuth pending) {
  const std::int64_t deadline = pending.deadline;
  web_auth_pending_ = std::move(pending);
  const auto view = flow_view();
  if (!std::holds_alternative<flow::VpnConnected>(view) && !std::holds_alternative<flow::VpnAuthRequired>(view))
    return false;
  auth_required_deadline_ = deadline;
  return true;
}

bool VpnMachine::reauth_settled(Generation generation, std::int64_t deadline) {
  if (generation != generation_ || auth_required_deadline_ != deadline) return false;
  auth_required_deadline_.reset();
  return true;
}

bool VpnMachine::connected_link(Generation generation, ConnectedLink link) {
  if (generation != generation_ || state_ != VpnState::Connected || link_) return false;
  link_ = std::move(link);
  return true;
}

bool VpnMachine::link_interrupted(Generation generation, std::int64_t at) {
  if (generation != generation_ || !std::holds_alternative<flow::VpnConnected>(flow_view())) return false;
  interrupted_at_ = at;
  return true;
}

bool VpnMachine::link_restored(Generation generation, std::int64_t now) {
  if (generation != generation_ || !std::holds_alternative<flow::VpnInterrupted>(flow_view())) return false;
  // The connection's age leaves out the time the link was down.
  link_->since += std::max<std::int64_t>(0, now - *interrupted_at_);
  interrupted_at_.reset();
  return true;
}

// ---------------------------------------------------------------- pipe loss

VpnMachine::PipeLoss VpnMachine::pipe_lost(std::uint64_t pipe) {
  PipeLoss loss;
  loss.applied = pipe == pipe_;
  // A connect being prepared reports its own outcome, and a tunnel on a
  // newer pipe is not this pipe's to end.
  loss.show_screens = !connect_preparing_ &&
                      (loss.applied || state_ == VpnState::Disconnected || state_ == VpnState::Error);
  if (!loss.applied) return loss;
  // Whatever that pipe still delivered (events queued before it ended, or
  // read after this) no longer counts.
  pipe_ = kNoPipe;
  if (state_ == VpnState::Disconnected && wait_ == Wait::none) {
    loss.applied = false;
    return loss;
  }
  // Nothing is left that could report the tunnel: it ends disconnected,
  // whatever it read before (an error included).
  loss.stop_timeout = true;
  timeout_armed_ = false;
  wait_ = Wait::none;
  was_connected_ = false;
  set_state(VpnState::Disconnected);
  return loss;
}

// --------------------------------------------------------------- disconnect

void VpnMachine::begin_disconnect() {
  ++disconnect_serial_;
  connect_preparing_ = false;
  wait_ = Wait::none;
}

void VpnMachine::disconnect_refused() { disconnect_requested_ = false; }

void VpnMachine::disconnect_accepted(DisconnectEnd end) {
  disconnect_requested_ = true;
  timeout_armed_ = false;
  was_connected_ = false;
  if (end == DisconnectEnd::after_confirmation) {
    // An error has no way to "disconnecting" in the flow: it stays shown
    // until the service confirms.
    wait_ = state_ == VpnState::Error ? Wait::keeps_error : Wait::shows_disconnecting;
  }
  set_state(VpnState::Disconnected);
}

DisconnectFinish VpnMachine::finish_disconnect(const DisconnectTicket& ticket,
                                               const std::optional<std::string>& unconfirmed,
                                               const std::string& code) {
  if (!disconnect_current(ticket)) return DisconnectFinish::overtaken;
  disconnect_requested_ = false;
  wait_ = Wait::none;
  if (!unconfirmed) {
    set_state(VpnState::Disconnected);
    return DisconnectFinish::disconnected;
  }
  // The service took the request and never reported the tunnel down: the
  // client cannot call it disconnected, and a flow left at disconnecting
  // would bar every way on.
  last_error_ = code;
  set_state(VpnState::Error);
  return DisconnectFinish::failed;
}

}  // namespace pallacor::vpn
