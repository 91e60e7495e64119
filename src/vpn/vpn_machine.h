// The VPN state machine: every decision about the client's view of the
// tunnel, without I/O. Commands, service events, the loss of the pipe and
// the time-outs come in as calls; what the caller must do comes out as
// results. The VPN manager owns one machine behind its lock, runs the
// effects, and moves the VPN flow to `flow_view()` after every call, so the
// flow the interface sees is always derived from this one state.
//
// Generations: every connect that takes over the tunnel starts a new
// generation. The tasks of a connection (its event consumer, the connected
// sequence, the link watch, the mid-session sign-in watcher) and a
// disconnect's wait carry the generation they belong to, and the machine
// ignores whatever comes from an older one. Service events and pipe losses
// also carry the pipe connection they came from: only the pipe the current
// connection's "connect" went over moves the tunnel. Disconnects are
// numbered too: a disconnect cancels the connects still preparing, and only
// the newest disconnect's wait may end the tunnel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flow/states.h"
#include "vpn/reauth_rules.h"
#include "vpn/service_state.h"
#include "vpn_ipc/records.h"

namespace pallacor::vpn {

using Generation = std::uint64_t;

// The pipe of a connection whose pipe is gone, or that has none yet: pipe
// connections are numbered from 1.
inline constexpr std::uint64_t kNoPipe = 0;

// A connect's claim on the tunnel, taken before it prepares anything.
// `claimed`: the connect started a generation of its own; otherwise the
// manager was busy with another attempt or tunnel, and the connect only
// takes over if that one is gone by the time it sends "connect".
struct ConnectTicket {
  Generation generation = 0;
  std::uint64_t disconnects = 0;  // disconnects begun before this connect
  bool claimed = false;
};

enum class TunnelStart { go, cancelled, already_active };

// How a disconnect that the service accepted ends the flow: at once, or
// once the caller has seen the service down (`finish_disconnect`).
enum class DisconnectEnd { at_acceptance, after_confirmation };

// What a disconnect's wait finds when it comes back.
enum class DisconnectFinish { overtaken, disconnected, failed };

// The connected flow's facts that only the connected sequence learns.
struct ConnectedLink {
  std::int64_t since = 0;  // Unix seconds
  std::string server;
  std::optional<std::string> gateway;
};

class VpnMachine {
 public:
  VpnState state() const { return state_; }
  const std::optional<std::string>& detail() const { return detail_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  bool was_connected() const { return was_connected_; }
  std::uint8_t reconnect_attempts() const { return reconnect_attempts_; }
  std::optional<std::int64_t> auth_pending_timeout() const { return auth_pending_timeout_; }
  const std::optional<PendingWebAuth>& web_auth_pending() const { return web_auth_pending_; }
  bool disconnect_requested() const { return disconnect_requested_; }
  Generation generation() const { return generation_; }
  std::uint64_t pipe() const { return pipe_; }
  bool connect_preparing() const { return connect_preparing_; }

  // The VPN flow that matches this state.
  flow::VpnFlow flow_view() const;

  // Puts the machine into `state` with `detail` as the address, as a
  // service event would, without its side effects.
  void assume(VpnState state, std::optional<std::string> detail) { set_state(state, std::move(detail)); }

  // ---- connect
  // A connect begins: it claims a new generation unless another attempt or a
  // tunnel is active or another connect is preparing. A running
  // disconnect's wait is overtaken by the claim.
  ConnectTicket begin_connect();
  // The connect stopped before "connect" was sent.
  void end_preparation(const ConnectTicket& ticket);
  // Neither a disconnect nor a connect that took the tunnel came since
  // `ticket`.
  bool ticket_current(const ConnectTicket& ticket) const {
    return ticket.generation == generation_ && ticket.disconnects == disconnect_serial_;
  }
  // What `start_tunnel` would say now, changing nothing.
  TunnelStart tunnel_start(const ConnectTicket& ticket) const;
  // The connect is about to send "connect": `go` moves to connecting in
  // the ticket's (or, for an unclaimed ticket, a new) generation; a
  // disconnect since the ticket cancels it; a tunnel that is already being
  // built or up refuses it.
  TunnelStart start_tunnel(const ConnectTicket& ticket);
  // The service took "connect" over pipe connection `pipe`.
  void connect_accepted(std::uint64_t pipe) { pipe_ = pipe; }
  // The service refused "connect" (or never answered): error `code`.
  void connect_refused(std::string code);

  // ---- the connect time-out
  // A new time-out replaces the running one; its number is what it carries.
  std::uint64_t arm_timeout();
  void abort_timeout() { timeout_armed_ = false; }
  // The time-out `serial` has run out: true when it still counts, and then
  // the attempt ends in error `code`.
  bool connect_timed_out(std::uint64_t serial, std::string code);

  // ---- service events
  // Whether an event of connection `generation` that came over pipe `pipe`
  // may move the tunnel: it belongs to the current connection, and no
  // disconnect the client asked for is under way (for "state" events).
  bool accepts(Generation generation, const vpn_ipc::ServiceEvent& event) const;
  // A mapped "state" event. `error_code` is the code an "error" event
  // carries. Returns whether the connect time-out and the link telemetry
  // must stop.
  struct StateEffects {
    bool stop_timeout = false;
    bool stop_telemetry = false;
  };
  StateEffects on_state(VpnState mapped, const vpn_ipc::ServiceEvent& event, const std::string& error_code);
  // A sign-in page the service asked for while the tunnel is being built.
  void on_challenge(std::string url);
  // A mid-session sign-in while connected, with its deadline: true when the
  // flow now asks for it (the connected flow shows it; an interrupted link
  // does not), and then the sign-in watcher must run.
  bool on_reauth(PendingWebAuth pending);
  // The watcher's window passed without a refusal.
  bool reauth_settled(Generation generation, std::int64_t deadline);
  // The connected sequence of `generation` learnt its facts.
  bool connected_link(Generation generation, ConnectedLink link);
  // The link watch: packets stopped (at) and flow again (now).
  bool link_interrupted(Generation generation, std::int64_t at);
  bool link_restored(Generation generation, std::int64_t now);

  // ---- pipe loss
  struct PipeLoss {
    bool applied = false;       // the current connection's pipe: the tunnel is gone
    bool show_screens = false;  // tell the interface the service was lost
    bool stop_timeout = false;
  };
  PipeLoss pipe_lost(std::uint64_t pipe);

  // ---- disconnect
  // A disconnect begins. It cancels every connect still preparing (claimed
  // or not) and overtakes an older disconnect's wait. Whether there is a
  // tunnel to end is `state() != Disconnected` before the call.
  void begin_disconnect();
  // The service refused "disconnect": the tunnel stays the service's.
  void disconnect_refused();
  // The service took "disconnect" (or there is no pipe to tell).
  void disconnect_accepted(DisconnectEnd end);
  // What a disconnect's wait carries: the connection it ends and its own
  // number among the disconnects.
  struct DisconnectTicket {
    Generation generation = 0;
    std::uint64_t serial = 0;
  };
  DisconnectTicket disconnect_ticket() const { return {generation_, disconnect_serial_}; }
  // Neither a connect nor a newer disconnect came since `ticket`.
  bool disconnect_current(const DisconnectTicket& ticket) const {
    return ticket.generation == generation_ && ticket.serial == disconnect_serial_;
  }
  // The wait of the disconnect `ticket` is over; `unconfirmed` is the state
  // the service last reported when it never said "disconnected", and
  // `code` the error that is then shown.
  DisconnectFinish finish_disconnect(const DisconnectTicket& ticket, const std::optional<std::string>& unconfirmed,
                                     const std::string& code);

 private:
  enum class Wait : std::uint8_t { none, shows_disconnecting, keeps_error };

  void set_state(VpnState state, std::optional<std::string> detail = std::nullopt);
  flow::VpnFlow connected_view() const;

  VpnState state_ = VpnState::Disconnected;
  std::optional<std::string> detail_;  // a connected tunnel's VPN address
  std::optional<std::string> last_error_;
  std::optional<PendingWebAuth> web_auth_pending_;
  std::optional<std::int64_t> auth_pending_timeout_;  // seconds, from "auth_pending"
  std::string challenge_url_;                          // the page of an auth_pending connect
  std::optional<ConnectedLink> link_;                  // set by the connected sequence
  std::optional<std::int64_t> auth_required_deadline_;  // the flow asks for a mid-session sign-in
  std::optional<std::int64_t> interrupted_at_;         // the link watch saw no packets
  std::uint8_t reconnect_attempts_ = 0;                // wraps from 255 to 0
  bool was_connected_ = false;
  bool disconnect_requested_ = false;
  Wait wait_ = Wait::none;
  Generation generation_ = 0;
  std::uint64_t disconnect_serial_ = 0;  // disconnects begun so far
  bool connect_preparing_ = false;
  std::uint64_t pipe_ = kNoPipe;  // the pipe connection the current "connect" went over
  std::uint64_t timeout_serial_ = 0;
  bool timeout_armed_ = false;
};

}  // namespace pallacor::vpn
