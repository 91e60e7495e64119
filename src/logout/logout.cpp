/*
 * Ends a session in a fixed order: the VPN first, then the sign-out under the session's lock, then
 * the local web application and flow state, and last the state change that shows the login screen.
 * The command runs the same sequence without a reason. Each lock guard has its own block, so
 * neither is held during the steps after it.
 */
#include "logout/logout.h"

#include <variant>

#include "auth/auth_manager.h"
#include "auth/sign_out.h"
#include "flow/orchestrator.h"
#include "flow/state_change.h"
#include "lib/log.h"
#include "vpn/disconnect_vpn.h"
#include "vpn/vpn_manager.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::logout {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::auth"); }

}  // namespace

boost::asio::awaitable<void> perform_logout(std::shared_ptr<lib::AppHandle> app, std::optional<std::string> reason) {
  auto session = app->state<pallacor::auth::SharedAuthManager>();
  auto vpn_manager = app->state<vpn::SharedVpnManager>();

  // A tunnel, or a connect still being prepared for the user who leaves,
  // ends with the session.
  bool idle = true;
  {
    // The lock covers only the reading of the state; it is released before disconnect_vpn is
    // awaited with the same manager.
    auto guard = co_await vpn_manager->mutex.lock();
    idle = vpn_manager->value.machine().state() == vpn::VpnState::Disconnected &&
           !vpn_manager->value.machine().connect_preparing();
  }
  if (!idle) {
    // A failed disconnect is only logged, because returning here would leave the user signed in.
    if (auto done = co_await vpn::disconnect_vpn(app, vpn_manager); !done) {
      logger()->warn("[auth] VPN disconnect during logout failed: {} — proceeding", done.error());
    }
  }

  {
    auto guard = co_await session->mutex.lock();
    co_await pallacor::auth::sign_out(session->value);
  }
  web_apps::clear_web_apps();

  auto& flows = flow::get();
  // A flow that is already logged out is not set again, but the state change below is sent either
  // way.
  if (!std::holds_alternative<flow::AuthLoggedOut>(flows.snapshot().auth)) flows.set_auth(flow::AuthLoggedOut{});

  flow::StateChange change;
  change.screen = "login";
  change.user = util::JsonRecord(nullptr);
  change.error = std::move(reason);
  flow::emit_state_change(*app, change);
}

boost::asio::awaitable<void> logout(std::shared_ptr<lib::AppHandle> app) {
  logger()->info("[auth] Logout");
  co_await perform_logout(std::move(app), std::nullopt);
}

}  // namespace pallacor::logout
