#include "vpn/vpn_manager.h"

#include "flow/orchestrator.h"
#include "lib/log.h"

namespace pallacor::vpn {

std::shared_ptr<SharedVpnManager> vpn_manager_new() {
  auto shared = lib::make_async_shared<VpnManager>();
  log::target("zelvo_gateway_lib::vpn")->info("[vpn] VpnManager initialized (service pipe mode)");
  return shared;
}

boost::asio::awaitable<Expected<void>> VpnManager::request_disconnect() {
  if (state_ == VpnState::Disconnected) co_return Expected<void>{};
  flow::get().set_vpn(flow::VpnDisconnecting{});
  disconnect_requested_ = true;
  // No service connection exists yet, so there is nothing to tell the
  // service; whatever it would answer, the manager ends disconnected.
  pending_web_auth_url_.reset();
  pending_web_auth_deadline_.reset();
  disconnect_requested_ = false;
  state_ = VpnState::Disconnected;
  flow::get().set_vpn(flow::VpnDisconnected{});
  co_return Expected<void>{};
}

boost::asio::awaitable<Expected<void>> release_lease(std::shared_ptr<SharedVpnManager> shared) {
  // The lease is held by the service connection; none exists yet, so there
  // is no lease to release.
  (void)shared;
  co_return Expected<void>{};
}

boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared) {
  auto guard = co_await shared->mutex.lock();
  co_return co_await shared->value.request_disconnect();
}

lib::ExitCleanupSteps vpn_exit_steps(lib::AppHandle& app) {
  auto shared = app.state<SharedVpnManager>();
  return lib::ExitCleanupSteps{
      [shared] { return release_lease(shared); },
      [shared] { return request_disconnect(shared); },
  };
}

}  // namespace pallacor::vpn
