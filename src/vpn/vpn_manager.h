// The VPN manager: the state of the VPN connection and its service
// connection. This file holds what the application core needs of it: its
// creation, the sign-in page handler it stores, and the two operations of
// the exit clean-up. The service-pipe client, connect sequence and event
// handling are built on it in this module.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "lib/async_shared.h"
#include "lib/exit_handling.h"
#include "util/expected.h"

namespace pallacor::vpn {

enum class VpnState { Disconnected, Connecting, AuthPending, Finalizing, Connected, Reconnecting, Error };

// Opens a sign-in page that the VPN service asks for (URL → success or an
// error text; "vpn.web_auth_refused..." means the page will not be opened).
// Shared: the manager keeps one and calls it while holding its own lock.
using WebAuthHandler = std::shared_ptr<const std::function<Expected<void>(const std::string& url)>>;

class VpnManager {
 public:
  VpnState state() const { return state_; }

  // Stores `handler`, dropping the one stored before. The caller holds the
  // manager's lock.
  void set_web_auth_handler(WebAuthHandler handler) { web_auth_handler_ = std::move(handler); }
  const WebAuthHandler& web_auth_handler() const { return web_auth_handler_; }

  // Disconnects when not disconnected: the VPN flow goes to disconnecting,
  // the service is told (once a service connection exists), and the manager
  // and the flow end disconnected whatever the service answered. A refusal
  // comes back as "vpn.disconnect_failed: <service text>". The caller holds
  // the manager's lock.
  boost::asio::awaitable<Expected<void>> request_disconnect();

 private:
  VpnState state_ = VpnState::Disconnected;
  WebAuthHandler web_auth_handler_;
  // The mid-session sign-in page still open, with its deadline (Unix s).
  std::optional<std::string> pending_web_auth_url_;
  std::optional<std::int64_t> pending_web_auth_deadline_;
  bool disconnect_requested_ = false;
};

using SharedVpnManager = lib::AsyncShared<VpnManager>;

// A disconnected manager without a service connection or handler, behind
// its lock; logs "[vpn] VpnManager initialized (service pipe mode)".
std::shared_ptr<SharedVpnManager> vpn_manager_new();

// Sends "release-lease" when the service connection holds a lease; without
// a lease succeeds at once and sends nothing.
boost::asio::awaitable<Expected<void>> release_lease(std::shared_ptr<SharedVpnManager> shared);

// Takes the manager's lock, then `request_disconnect`.
boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared);

// The exit clean-up's steps on the registered manager.
lib::ExitCleanupSteps vpn_exit_steps(lib::AppHandle& app);

}  // namespace pallacor::vpn
