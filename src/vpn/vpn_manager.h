// The VPN manager: the client's model of the tunnel. It owns the VPN state
// machine (vpn/vpn_machine.h), the service-pipe client and the bookkeeping
// of the connection's tasks, runs the effects the machine decides, and is
// the one writer of the VPN flow: after every change it moves the flow,
// along the legal steps of the flow's table, to the value the machine
// derives. Every operation except the constructor runs with the manager's
// lock held by the caller, so the flow never disagrees with the manager.
//
// Its collaborators come in through VpnManagerEnv (clocks, connection log,
// time-out length) and the two setters for what the application wires in
// after start-up (the sign-in page handler, the check that ends a revoked
// session), so the manager knows nothing of the modules above it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "runtime/async_shared.h"
#include "lib/connection_log.h"
#include "runtime/oneshot.h"
#include "runtime/task_handle.h"
#include "runtime/timer_clock.h"
#include "util/clock.h"
#include "util/expected.h"
#include "vpn/reauth_rules.h"
#include "vpn/service_state.h"
#include "vpn/vpn_machine.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

// A connect attempt that the service never settles ends after this long.
inline constexpr std::chrono::seconds kConnectTimeout{60};

// Opens a sign-in page that the VPN service asks for (URL → success or an
// error text; "vpn.web_auth_refused..." means the page will not be opened).
// Shared: the manager keeps one and calls it while holding its own lock.
using WebAuthHandler = std::shared_ptr<const std::function<Expected<void>(const std::string& url)>>;

// Looks at an error code the service reported and ends the user's session
// when it says the client certificate was revoked.
using RevocationCheck = std::function<void(const std::string& code)>;

// The link-telemetry task's stop signal: firing it (or dropping the sender)
// ends the task.
struct TelemetryStop {};
using TelemetryStopSender = runtime::OneshotSender<TelemetryStop>;
using TelemetryStopReceiver = runtime::OneshotReceiver<TelemetryStop>;

class VpnManager;
using SharedVpnManager = runtime::AsyncShared<VpnManager>;
// What the manager's own timers hold: it may be gone when they fire.
using VpnManagerRef = std::weak_ptr<SharedVpnManager>;

struct VpnManagerEnv {
  // "now" of deadlines: whole Unix seconds of the wall clock.
  const util::Clock* wall_clock = &util::system_clock();
  // The connect time-out and the sign-in watcher wait on this.
  const runtime::TimerClock* timer_clock = &runtime::system_timer_clock();
  std::chrono::seconds connect_timeout = kConnectTimeout;
  lib::ConnectionLog* connection_log = &lib::connection_log();
};

class VpnManager {
 public:
  // `ipc_options` configure the service-pipe client; tests give the socket
  // of their service double and their own uid as its owner.
  explicit VpnManager(vpn_ipc::VpnIpcOptions ipc_options = {}, VpnManagerEnv env = {})
      : ipc_options_(std::move(ipc_options)), env_(env) {}

  VpnState state() const { return m_.state(); }
  const std::optional<std::string>& detail() const { return m_.detail(); }
  const std::optional<std::string>& last_error() const { return m_.last_error(); }
  bool was_connected() const { return m_.was_connected(); }
  std::uint8_t reconnect_attempts() const { return m_.reconnect_attempts(); }
  std::optional<std::int64_t> auth_pending_timeout() const { return m_.auth_pending_timeout(); }
  const std::optional<PendingWebAuth>& web_auth_pending() const { return m_.web_auth_pending(); }
  bool disconnect_requested() const { return m_.disconnect_requested(); }
  const VpnMachine& machine() const { return m_; }
  const VpnManagerEnv& env() const { return env_; }

  // Puts the manager into `state` directly (the address as `detail`); any
  // state but connected also drops a pending mid-session sign-in. The flow
  // follows. For callers that stand in for the service.
  void set_vpn_state(VpnState state, std::optional<std::string> detail = std::nullopt);
  void set_state(VpnState state) { set_vpn_state(state); }

  // The service-pipe client, unconnected until someone connects it. It is
  // made on first use, on the executor of the runtime task that asks, so the
  // manager can be created before the runtime hands out executors. The
  // copy shares the client's state.
  boost::asio::awaitable<vpn_ipc::VpnIpcClient> ipc_client();

  void set_web_auth_handler(WebAuthHandler handler) { web_auth_handler_ = std::move(handler); }
  const WebAuthHandler& web_auth_handler() const { return web_auth_handler_; }
  void set_revocation_check(RevocationCheck check) { revocation_check_ = std::move(check); }

  // ---- connect
  // A connect begins (before it prepares anything); see VpnMachine.
  ConnectTicket begin_connect();
  // The connect of `ticket` ended before or at its last step.
  void end_preparation(const ConnectTicket& ticket) { m_.end_preparation(ticket); }
  // Whether the connect of `ticket` may still go on: no disconnect and no
  // other connect took the tunnel since it began.
  bool connect_current(const ConnectTicket& ticket) const { return m_.ticket_current(ticket); }
  // The connect's last step: refuses while a tunnel is active or being
  // built ("vpn.already_active: <state>"), ends a connect that a disconnect
  // cancelled ("vpn.connect_cancelled"), opens the pipe when needed, moves
  // to connecting, arms the time-out and sends "connect" with `profile`.
  boost::asio::awaitable<Expected<void>> connect_tunnel(std::string profile, ConnectTicket ticket, VpnManagerRef self);

  // ---- service events
  // The reaction to one service event ("state", "log", "web-auth"), as it
  // comes, with no check of where it came from.
  boost::asio::awaitable<void> handle_service_event(const vpn_ipc::ServiceEvent& event, VpnManagerRef self = {});
  // The same for an event of the connection `generation`: a "state" or
  // "web-auth" event of another connection or pipe is dropped (false).
  boost::asio::awaitable<bool> apply_service_event(Generation generation, const vpn_ipc::ServiceEvent& event,
                                                   VpnManagerRef self);
  // The connected sequence of `generation` learnt the gateway: the flow
  // shows the connected tunnel. False when that connection is over.
  bool connected_link(Generation generation, ConnectedLink link);
  // The link watch of `generation`: no packets (at), packets again (now).
  bool link_interrupted(Generation generation, std::int64_t at);
  bool link_restored(Generation generation, std::int64_t now);
  // The mid-session sign-in watcher's window passed without a refusal.
  bool reauth_settled(Generation generation, std::int64_t deadline);

  // ---- the connect time-out
  // Aborts the running connect time-out and starts a new one.
  boost::asio::awaitable<void> arm_connect_timeout(VpnManagerRef self);
  // Aborts the running connect time-out, if any.
  void abort_connect_timeout();
  // The time-out `serial` ran out: the code it ended the attempt with, or
  // none when the attempt had moved on meanwhile.
  std::optional<std::string> connect_timed_out(std::uint64_t serial);

  // Stores the stop signal of the new link-telemetry task; the previous one
  // is dropped, which stops that task.
  void replace_telemetry_stop(TelemetryStopSender sender) { telemetry_stop_ = std::move(sender); }
  bool has_telemetry_stop() const { return telemetry_stop_.has_value(); }

  // ---- pipe loss
  // The loss of pipe connection `pipe`. Only the pipe of the current
  // connection ends the tunnel: the manager and the flow end disconnected,
  // whatever they read before.
  VpnMachine::PipeLoss on_pipe_dropped(std::uint64_t pipe);

  // ---- disconnect
  // Who says the VPN flow is disconnected after the service accepted:
  // this call at once, or `finish_disconnect` once the service confirms it
  // is down (the flow shows disconnecting until then; an error flow, which
  // has no way there, keeps its error).
  enum class FlowEnd { at_acceptance, after_confirmation };

  // Disconnects; a connect still preparing is cancelled in any case.
  // Without a tunnel nothing is sent. Without a service pipe the manager
  // and the flow end disconnected. Otherwise the service is told; only when
  // it accepts does the link telemetry stop, the connect time-out end and
  // the manager end disconnected (the flow as `end` says). A refused or
  // unanswered request comes back as "vpn.disconnect_failed[: <service
  // text>]" and leaves the manager and the flow where the service's events
  // put them: the tunnel is still the service's. After an accepted
  // disconnect the "requested" mark stays set, so that the service's late
  // state events are dropped until the caller or the next connect clears it.
  boost::asio::awaitable<Expected<void>> request_disconnect(FlowEnd end = FlowEnd::at_acceptance);
  VpnMachine::DisconnectTicket disconnect_ticket() const { return m_.disconnect_ticket(); }
  bool disconnect_current(const VpnMachine::DisconnectTicket& ticket) const { return m_.disconnect_current(ticket); }
  // The end of the wait of the disconnect `ticket`; `unconfirmed`: the
  // state the service last reported when it never said "disconnected" in
  // time. A confirmed disconnect ends the manager and the flow
  // disconnected; an unconfirmed one ends both in error
  // "vpn.disconnect_failed: service still in state '<state>'" (see
  // `last_error`): the user can retry or connect, and the service's own
  // events or the loss of its pipe move the tunnel on from there. A connect
  // or a newer disconnect since the ticket leaves everything to them.
  DisconnectFinish finish_disconnect(const VpnMachine::DisconnectTicket& ticket,
                                     const std::optional<std::string>& unconfirmed);

  // Opens the pending mid-session sign-in page again, until its deadline.
  Expected<void> reopen_web_auth();

 private:
  void handle_state_event(const vpn_ipc::ServiceEvent& event);
  boost::asio::awaitable<void> handle_web_auth(const std::string& url, VpnManagerRef self);
  void fire_telemetry_stop();
  void stop_connect_timeout_task();
  // Moves the VPN flow to what the machine shows: the manager is its one
  // writer, and this is the one place that writes it.
  void sync_flow();
  std::int64_t now_s() const { return env_.wall_clock->now_unix_s(); }

  vpn_ipc::VpnIpcOptions ipc_options_;
  VpnManagerEnv env_;
  std::optional<vpn_ipc::VpnIpcClient> ipc_;
  VpnMachine m_;
  runtime::TaskHandle connect_timeout_;
  std::optional<TelemetryStopSender> telemetry_stop_;
  WebAuthHandler web_auth_handler_;
  RevocationCheck revocation_check_;
};

// A disconnected manager with an unconnected service-pipe client and no
// handler, behind its lock; logs "[vpn] VpnManager initialized (service pipe
// mode)".
std::shared_ptr<SharedVpnManager> vpn_manager_new(vpn_ipc::VpnIpcOptions ipc_options = {}, VpnManagerEnv env = {});

// Gives the service lease back when the client holds one: true once it is
// given back, false without a lease (nothing is sent). Holds the manager's
// lock only to reach the client, so a connect in progress does not delay
// the release.
boost::asio::awaitable<Expected<bool>> release_lease(std::shared_ptr<SharedVpnManager> shared);

// Takes the manager's lock, then `request_disconnect`.
boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared);

}  // namespace pallacor::vpn
