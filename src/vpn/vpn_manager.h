// The VPN manager: the state of the VPN connection and its service-pipe
// client. This file holds what the application core needs of it: its
// creation, the sign-in page handler it stores, and the two operations of
// the exit clean-up. The connect sequence and event handling are built on it
// in this module.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "runtime/async_shared.h"
#include "runtime/task_handle.h"
#include "util/expected.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

enum class VpnState { Disconnected, Connecting, AuthPending, Finalizing, Connected, Reconnecting, Error };

// Opens a sign-in page that the VPN service asks for (URL → success or an
// error text; "vpn.web_auth_refused..." means the page will not be opened).
// Shared: the manager keeps one and calls it while holding its own lock.
using WebAuthHandler = std::shared_ptr<const std::function<Expected<void>(const std::string& url)>>;

class VpnManager {
 public:
  // `ipc_options` configure the service-pipe client; tests give the socket
  // of their service double and their own uid as its owner.
  explicit VpnManager(vpn_ipc::VpnIpcOptions ipc_options = {}) : ipc_options_(std::move(ipc_options)) {}

  VpnState state() const { return state_; }
  // Moved by the connect sequence and the service's events.
  void set_state(VpnState state) { state_ = state; }

  // The service-pipe client, unconnected until someone connects it. It is
  // made on first use, on the executor of the runtime task that asks, so the
  // manager can be created before the runtime hands out executors. The
  // copy shares the client's state.
  boost::asio::awaitable<vpn_ipc::VpnIpcClient> ipc_client();

  // The running connect time-out; aborted when the connect ends otherwise.
  void set_connect_timeout(runtime::TaskHandle task) { connect_timeout_ = std::move(task); }

  // Stores `handler`, dropping the one stored before. The caller holds the
  // manager's lock.
  void set_web_auth_handler(WebAuthHandler handler) { web_auth_handler_ = std::move(handler); }
  const WebAuthHandler& web_auth_handler() const { return web_auth_handler_; }

  // Disconnects when not disconnected: the VPN flow goes to disconnecting,
  // the service is told when the pipe is connected, and the manager and the
  // flow end disconnected whatever the service answered. A refusal comes
  // back as "vpn.disconnect_failed: <service text>". After an accepted
  // disconnect the "requested" mark stays set, so that the service's late
  // state events are dropped until the next connect clears it. The caller
  // holds the manager's lock.
  boost::asio::awaitable<Expected<void>> request_disconnect();

  bool disconnect_requested() const { return disconnect_requested_; }

 private:
  vpn_ipc::VpnIpcOptions ipc_options_;
  std::optional<vpn_ipc::VpnIpcClient> ipc_;
  runtime::TaskHandle connect_timeout_;
  VpnState state_ = VpnState::Disconnected;
  WebAuthHandler web_auth_handler_;
  // The mid-session sign-in page still open, with its deadline (Unix s).
  std::optional<std::string> pending_web_auth_url_;
  std::optional<std::int64_t> pending_web_auth_deadline_;
  bool disconnect_requested_ = false;
};

using SharedVpnManager = runtime::AsyncShared<VpnManager>;

// A disconnected manager with an unconnected service-pipe client and no
// handler, behind its lock; logs "[vpn] VpnManager initialized (service pipe
// mode)". `ipc_options`: as for VpnManager.
std::shared_ptr<SharedVpnManager> vpn_manager_new(vpn_ipc::VpnIpcOptions ipc_options = {});

// Gives the service lease back when the client holds one; without a lease
// succeeds at once and sends nothing. Holds the manager's lock only to reach
// the client, so a connect in progress does not delay the release.
boost::asio::awaitable<Expected<void>> release_lease(std::shared_ptr<SharedVpnManager> shared);

// Takes the manager's lock, then `request_disconnect`.
boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared);

}  // namespace pallacor::vpn
