// The VPN manager: the client's model of the tunnel. It holds the state
// machine, the service-pipe client and the bookkeeping of the connection's
// tasks, and reacts to the service's events, a lost pipe, the connect
// time-out and a requested disconnect. Every operation except the
// constructor runs with the manager's lock held by the caller.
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

  VpnState state() const { return state_; }
  const std::optional<std::string>& detail() const { return detail_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  bool was_connected() const { return was_connected_; }
  std::uint8_t reconnect_attempts() const { return reconnect_attempts_; }
  std::optional<std::int64_t> auth_pending_timeout() const { return auth_pending_timeout_; }
  const std::optional<PendingWebAuth>& web_auth_pending() const { return web_auth_pending_; }
  bool disconnect_requested() const { return disconnect_requested_; }
  // A connect has begun since the last requested disconnect was accepted:
  // that disconnect no longer decides the tunnel.
  bool disconnect_overtaken() const { return state_ != VpnState::Disconnected && state_ != VpnState::Error; }
  // The end of the wait for the service to confirm a requested disconnect;
  // `unconfirmed`: the state the service last reported when it never said
  // "disconnected" in time. Clears the mark. Unless the disconnect was
  // overtaken, a confirmed one ends the manager and the flow disconnected;
  // an unconfirmed one ends both in error "vpn.disconnect_failed: service
  // still in state '<state>'", which is returned: the user can retry (a
  // manager in error asks the service again) or connect, and the service's
  // own events or the loss of its pipe move the tunnel on from there.
  std::optional<std::string> finish_disconnect(const std::optional<std::string>& unconfirmed);
  const VpnManagerEnv& env() const { return env_; }

  // Sets the state and replaces the detail; any state but connected also
  // drops a pending mid-session sign-in. No log, no flow change.
  void set_vpn_state(VpnState state, std::optional<std::string> detail = std::nullopt);
  // Kept for callers that only move the state.
  void set_state(VpnState state) { set_vpn_state(state); }

  // The service-pipe client, unconnected until someone connects it. It is
  // made on first use, on the executor of the runtime task that asks, so the
  // manager can be created before the runtime hands out executors. The
  // copy shares the client's state.
  boost::asio::awaitable<vpn_ipc::VpnIpcClient> ipc_client();

  void set_web_auth_handler(WebAuthHandler handler) { web_auth_handler_ = std::move(handler); }
  const WebAuthHandler& web_auth_handler() const { return web_auth_handler_; }
  void set_revocation_check(RevocationCheck check) { revocation_check_ = std::move(check); }

  // The reaction to one service event ("state", "log", "web-auth").
  boost::asio::awaitable<void> handle_service_event(const vpn_ipc::ServiceEvent& event);

  // Aborts the running connect time-out and starts a new one.
  boost::asio::awaitable<void> arm_connect_timeout();
  // Aborts the running connect time-out, if any.
  void abort_connect_timeout();

  // Stores the stop signal of the new link-telemetry task; the previous one
  // is dropped, which stops that task.
  void replace_telemetry_stop(TelemetryStopSender sender) { telemetry_stop_ = std::move(sender); }
  bool has_telemetry_stop() const { return telemetry_stop_.has_value(); }

  // The lost service pipe: nothing is left that could report the tunnel, so
  // the manager and the flow end disconnected (the flow through
  // disconnecting where its table asks for it), whatever they read before;
  // only a client that is disconnected already sees no change.
  void on_pipe_dropped();

  // Who says the VPN flow is disconnected after the service accepted:
  // this call at once, or the caller once the service confirms it is down
  // (the flow stays disconnecting until then).
  enum class FlowEnd { at_acceptance, after_confirmation };

  // Disconnects when not disconnected. Without a service pipe the manager
  // and the flow end disconnected. Otherwise the service is told; only when
  // it accepts does the link telemetry stop, the connect time-out end, the
  // flow move to disconnecting (an error flow, which has no way there, keeps
  // its error) and on to disconnected, as `end` says, and the manager end
  // disconnected. A refused or unanswered request comes back
  // as "vpn.disconnect_failed[: <service text>]" and leaves the manager and
  // the flow where the service's events put them: the tunnel is still the
  // service's. After an accepted disconnect the "requested" mark stays set,
  // so that the service's late state events are dropped until the caller or
  // the next connect clears it.
  boost::asio::awaitable<Expected<void>> request_disconnect(FlowEnd end = FlowEnd::at_acceptance);

  // The connect's last step: refuses while a tunnel is active or being
  // built ("vpn.already_active: <state>"), opens the pipe when needed, moves
  // to connecting, arms the time-out and sends "connect" with `profile`.
  boost::asio::awaitable<Expected<void>> connect_tunnel(std::string profile);

  // Opens the pending mid-session sign-in page again, until its deadline.
  Expected<void> reopen_web_auth();

 private:
  boost::asio::awaitable<void> handle_state_event(const vpn_ipc::ServiceEvent& event);
  boost::asio::awaitable<void> handle_web_auth(const std::string& url);
  void handle_error_event(const vpn_ipc::ServiceEvent& event);
  void fire_telemetry_stop();
  std::int64_t now_s() const { return env_.wall_clock->now_unix_s(); }

  vpn_ipc::VpnIpcOptions ipc_options_;
  VpnManagerEnv env_;
  std::optional<vpn_ipc::VpnIpcClient> ipc_;
  VpnState state_ = VpnState::Disconnected;
  std::optional<std::string> detail_;  // a connected tunnel's VPN address
  std::optional<std::string> last_error_;
  std::optional<PendingWebAuth> web_auth_pending_;
  std::optional<std::int64_t> auth_pending_timeout_;  // seconds, from "auth_pending"
  runtime::TaskHandle connect_timeout_;
  std::optional<TelemetryStopSender> telemetry_stop_;
  WebAuthHandler web_auth_handler_;
  RevocationCheck revocation_check_;
  std::uint8_t reconnect_attempts_ = 0;  // wraps from 255 to 0
  bool was_connected_ = false;
  bool disconnect_requested_ = false;
};

using SharedVpnManager = runtime::AsyncShared<VpnManager>;

// A disconnected manager with an unconnected service-pipe client and no
// handler, behind its lock; logs "[vpn] VpnManager initialized (service pipe
// mode)".
std::shared_ptr<SharedVpnManager> vpn_manager_new(vpn_ipc::VpnIpcOptions ipc_options = {}, VpnManagerEnv env = {});

// The VPN flow to disconnected. The flow's table reaches disconnected only
// from disconnecting, error or disconnected, so from any other state it
// steps through disconnecting first.
void flow_to_disconnected();

// Gives the service lease back when the client holds one: true once it is
// given back, false without a lease (nothing is sent). Holds the manager's
// lock only to reach the client, so a connect in progress does not delay
// the release.
boost::asio::awaitable<Expected<bool>> release_lease(std::shared_ptr<SharedVpnManager> shared);

// Takes the manager's lock, then `request_disconnect`.
boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared);

}  // namespace pallacor::vpn
