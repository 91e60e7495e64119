#include "vpn/vpn_manager.h"

#include <boost/asio/this_coro.hpp>

#include "flow/orchestrator.h"
#include "lib/coded_error.h"
#include "lib/log.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::vpn"); }

}  // namespace

std::shared_ptr<SharedVpnManager> vpn_manager_new(vpn_ipc::VpnIpcOptions ipc_options) {
  auto shared = runtime::make_async_shared<VpnManager>(std::move(ipc_options));
  logger()->info("[vpn] VpnManager initialized (service pipe mode)");
  return shared;
}

boost::asio::awaitable<vpn_ipc::VpnIpcClient> VpnManager::ipc_client() {
  if (!ipc_) ipc_.emplace(co_await boost::asio::this_coro::executor, ipc_options_);
  co_return *ipc_;
}

boost::asio::awaitable<Expected<void>> VpnManager::request_disconnect() {
  if (state_ == VpnState::Disconnected) co_return Expected<void>{};
  flow::get().set_vpn(flow::VpnDisconnecting{});
  disconnect_requested_ = true;
  connect_timeout_.abort();

  Expected<void> result;
  auto client = co_await ipc_client();
  if (co_await client.is_pipe_connected()) {
    vpn_ipc::ServiceReply reply = co_await client.send_request("disconnect");
    if (!reply.ok) {
      std::string code = lib::coded_error_text("vpn.disconnect_failed", reply.error.value_or(""));
      logger()->warn("[vpn] Service disconnect refused: {}", code);
      disconnect_requested_ = false;
      result = unexpected(std::move(code));
    }
  }
  pending_web_auth_url_.reset();
  pending_web_auth_deadline_.reset();
  state_ = VpnState::Disconnected;
  flow::get().set_vpn(flow::VpnDisconnected{});
  co_return result;
}

boost::asio::awaitable<Expected<void>> release_lease(std::shared_ptr<SharedVpnManager> shared) {
  std::optional<vpn_ipc::VpnIpcClient> client;
  {
    auto guard = co_await shared->mutex.lock();
    client.emplace(co_await shared->value.ipc_client());
  }
  co_return co_await client->release_lease();
}

boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared) {
  auto guard = co_await shared->mutex.lock();
  co_return co_await shared->value.request_disconnect();
}

}  // namespace pallacor::vpn
