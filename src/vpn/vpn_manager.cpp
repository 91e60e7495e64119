#include "vpn/vpn_manager.h"

#include <boost/asio/this_coro.hpp>

#include <variant>

#include "flow/orchestrator.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "util/trim.h"
#include "vpn/tunnel_crypto.h"
#include "vpn/watch_tasks.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::vpn"); }

bool is_refusal(const std::string& error) { return error.starts_with("vpn.web_auth_refused"); }

}  // namespace

std::shared_ptr<SharedVpnManager> vpn_manager_new(vpn_ipc::VpnIpcOptions ipc_options, VpnManagerEnv env) {
  auto shared = runtime::make_async_shared<VpnManager>(std::move(ipc_options), env);
  logger()->info("[vpn] VpnManager initialized (service pipe mode)");
  return shared;
}

namespace {

// Whether the flow's table leads from `now` to disconnecting.
bool can_step_to_disconnecting(const flow::VpnFlow& now) {
  return !std::holds_alternative<flow::VpnDisconnecting>(now) && !std::holds_alternative<flow::VpnError>(now) &&
         !std::holds_alternative<flow::VpnDisconnected>(now);
}

}  // namespace

void flow_to_disconnected() {
  auto& flows = flow::get();
  if (can_step_to_disconnecting(flows.snapshot().vpn)) flows.set_vpn(flow::VpnDisconnecting{});
  flows.set_vpn(flow::VpnDisconnected{});
}

void VpnManager::set_vpn_state(VpnState state, std::optional<std::string> detail) {
  if (state != VpnState::Connected) web_auth_pending_.reset();
  state_ = state;
  detail_ = std::move(detail);
}

boost::asio::awaitable<vpn_ipc::VpnIpcClient> VpnManager::ipc_client() {
  if (!ipc_) ipc_.emplace(co_await boost::asio::this_coro::executor, ipc_options_);
  co_return *ipc_;
}

boost::asio::awaitable<void> VpnManager::arm_connect_timeout() {
  abort_connect_timeout();
  auto executor = co_await boost::asio::this_coro::executor;
  auto timeout = connect_timeout_task(*env_.timer_clock, env_.connect_timeout);
  connect_timeout_ = runtime::spawn(executor, std::move(timeout));
}

void VpnManager::abort_connect_timeout() {
  connect_timeout_.abort();
  connect_timeout_ = {};
}

void VpnManager::fire_telemetry_stop() {
  if (!telemetry_stop_) return;
  auto sender = std::move(*telemetry_stop_);
  telemetry_stop_.reset();
  sender.send(TelemetryStop{});
}

boost::asio::awaitable<void> VpnManager::handle_service_event(const vpn_ipc::ServiceEvent& event) {
  if (event.event == "log") {
    const std::string line = event.text.value_or("");
    logger()->debug("[vpn:openvpn3] {}", lib::cut_server_text(util::trim_white_space_end(line)));
    record_tunnel_crypto(*env_.connection_log, line);
  } else if (event.event == "web-auth" && event.url) {
    co_await handle_web_auth(*event.url);
  } else if (event.event == "state" && event.state) {
    co_await handle_state_event(event);
  }
}

boost::asio::awaitable<void> VpnManager::handle_state_event(const vpn_ipc::ServiceEvent& event) {
  logger()->debug("[vpn] State event: {} info={}", lib::cut_server_text(*event.state),
                  lib::cut_server_text(event.info.value_or("")));
  const auto mapped = parse_service_state(*event.state);
  if (!mapped) {
    logger()->warn("[vpn] Unknown state: {}", lib::cut_server_text(*event.state));
    co_return;
  }
  if (state_ends_connect_timeout(*mapped)) abort_connect_timeout();
  auto& flows = flow::get();
  switch (*mapped) {
    case VpnState::Disconnected:
      set_vpn_state(VpnState::Disconnected);
      reconnect_attempts_ = 0;
      was_connected_ = false;
      flow_to_disconnected();
      fire_telemetry_stop();
      break;
    case VpnState::Connecting:
      set_vpn_state(VpnState::Connecting);
      flows.set_vpn(flow::VpnConnecting{flow::ConnectStep::Resolving});
      break;
    case VpnState::AuthPending:
      if (auto window = auth_pending_window(event.info.value_or(""))) auth_pending_timeout_ = window;
      set_vpn_state(VpnState::AuthPending);
      flows.set_vpn(flow::VpnAuthPending{""});
      break;
    case VpnState::Finalizing:
      logger()->info("[vpn] Finalizing: {}", lib::cut_server_text(event.vpnIp.value_or("?")));
      // A service that re-establishes a tunnel may leave the address out:
      // the tunnel keeps the one it had.
      set_vpn_state(VpnState::Finalizing, event.vpnIp && !event.vpnIp->empty() ? event.vpnIp : detail_);
      flows.set_vpn(flow::VpnConnecting{flow::ConnectStep::TunnelUp});
      break;
    case VpnState::Connected:
      logger()->info("[vpn] Connected (tunnel-ready): {}", lib::cut_server_text(detail_.value_or("?")));
      state_ = VpnState::Connected;
      reconnect_attempts_ = 0;
      was_connected_ = true;
      break;
    case VpnState::Reconnecting:
      set_vpn_state(VpnState::Reconnecting, detail_);  // the address survives the reconnect
      ++reconnect_attempts_;
      flows.set_vpn(flow::VpnReconnecting{reconnect_attempts_});
      break;
    case VpnState::Error:
      handle_error_event(event);
      break;
  }
}

void VpnManager::handle_error_event(const vpn_ipc::ServiceEvent& event) {
  const std::string code =
      reauth_error_code(service_error_code(event.name, event.info), web_auth_pending_, event.name, event.info, now_s());
  logger()->error("[vpn] Error: {}{}", lib::cut_server_text(code), event.fatal.value_or(false) ? " (fatal)" : "");
  last_error_ = code;
  set_vpn_state(VpnState::Error);
  was_connected_ = false;
  flow::get().set_vpn(flow::VpnError{code});
  fire_telemetry_stop();
  if (revocation_check_) revocation_check_(code);
}

boost::asio::awaitable<void> VpnManager::handle_web_auth(const std::string& url) {
  if (!web_auth_handler_) co_return;
  auto& flows = flow::get();
  if (state_ != VpnState::Connected) {
    // The sign-in that belongs to setting the tunnel up: shown as the
    // pending challenge, nothing kept here.
    auto opened = (*web_auth_handler_)(url);
    if (opened || !is_refusal(opened.error())) flows.set_vpn(flow::VpnAuthPending{url});
    co_return;
  }
  const std::int64_t now = now_s();
  std::int64_t window = kDefaultReauthWindowS;
  if (auth_pending_timeout_) {
    window = *auth_pending_timeout_;
  } else {
    logger()->warn("[vpn] mid-session sign-in: the connect carried no AUTH_PENDING timeout, assuming {} s", window);
  }
  const std::int64_t deadline = reauth_deadline(now, window);
  // A failed browser start is not a refusal: the user can reopen the page.
  if (auto opened = (*web_auth_handler_)(url); !opened && is_refusal(opened.error())) co_return;
  logger()->info("[vpn] Server asks for a new sign-in mid-session; window {} s, tunnel stays up", window);
  env_.connection_log->log_event("web_auth", fmt::format("mid-session, window {} s", window));
  web_auth_pending_ = PendingWebAuth{url, deadline};
  if (flows.vpn_auth_required(deadline)) {
    auto executor = co_await boost::asio::this_coro::executor;
    runtime::spawn(executor,
                   reauth_watch_task(*env_.timer_clock, reauth_watch_wait(window), deadline, *env_.connection_log));
  }
}

Expected<void> VpnManager::reopen_web_auth() {
  if (!reauth_reopen_allowed(web_auth_pending_, now_s()) || !web_auth_handler_)
    return unexpected(std::string("vpn.reauth_not_pending"));
  return (*web_auth_handler_)(web_auth_pending_->url);
}

void VpnManager::on_pipe_dropped() {
  if (state_ == VpnState::Disconnected && std::holds_alternative<flow::VpnDisconnected>(flow::get().snapshot().vpn))
    return;
  logger()->warn("[vpn] Pipe dropped while in state '{}' \u2014 transitioning to disconnected", vpn_state_name(state_));
  abort_connect_timeout();
  set_vpn_state(VpnState::Disconnected);
  was_connected_ = false;
  flow_to_disconnected();
}

boost::asio::awaitable<Expected<void>> VpnManager::request_disconnect(FlowEnd end) {
  if (state_ == VpnState::Disconnected) co_return Expected<void>{};
  disconnect_requested_ = true;

  auto client = co_await ipc_client();
  if (co_await client.is_pipe_connected()) {
    vpn_ipc::ServiceReply reply = co_await client.send_request("disconnect");
    if (!reply.ok) {
      std::string code = lib::coded_error_text("vpn.disconnect_failed", reply.error.value_or(""));
      logger()->warn("[vpn] Service disconnect refused: {}", lib::cut_server_text(code));
      disconnect_requested_ = false;
      co_return unexpected(std::move(code));
    }
  } else {
    end = FlowEnd::at_acceptance;  // nothing left that could confirm it
  }
  fire_telemetry_stop();
  abort_connect_timeout();
  was_connected_ = false;
  auto& flows = flow::get();
  if (can_step_to_disconnecting(flows.snapshot().vpn)) flows.set_vpn(flow::VpnDisconnecting{});
  set_vpn_state(VpnState::Disconnected);
  if (end == FlowEnd::at_acceptance) flows.set_vpn(flow::VpnDisconnected{});
  co_return Expected<void>{};
}

std::optional<std::string> VpnManager::finish_disconnect(const std::optional<std::string>& unconfirmed) {
  disconnect_requested_ = false;
  if (disconnect_overtaken()) return std::nullopt;
  auto& flows = flow::get();
  if (!unconfirmed) {
    set_vpn_state(VpnState::Disconnected);
    if (!std::holds_alternative<flow::VpnDisconnected>(flows.snapshot().vpn)) flow_to_disconnected();
    return std::nullopt;
  }
  // The service took the request and never reported the tunnel down: the
  // client cannot call it disconnected, and a flow left at disconnecting
  // would bar every way on.
  std::string code =
      lib::coded_error_text("vpn.disconnect_failed", fmt::format("service still in state '{}'", *unconfirmed));
  last_error_ = code;
  set_vpn_state(VpnState::Error);
  flows.set_vpn(flow::VpnError{code});
  return code;
}

boost::asio::awaitable<Expected<void>> VpnManager::connect_tunnel(std::string profile) {
  disconnect_requested_ = false;
  if (state_ == VpnState::Connecting || state_ == VpnState::Finalizing || state_ == VpnState::Connected)
    co_return unexpected(lib::coded_error_text("vpn.already_active", vpn_state_name(state_)));
  was_connected_ = false;
  auth_pending_timeout_.reset();
  env_.connection_log->set_latest(kSessionCryptoKey, util::JsonValue::object());

  auto client = co_await ipc_client();
  if (!co_await client.is_pipe_connected()) {
    if (auto opened = co_await client.connect_service_pipe(); !opened)
      co_return unexpected(lib::coded_error("vpn.service_unreachable", opened.error()));
  }
  co_await client.ensure_event_channel();
  last_error_.reset();
  // A disconnect still waiting for the service's confirmation is overtaken,
  // and an error is left behind: the new connect starts from disconnected,
  // the only way on from either.
  if (const auto now = flow::get().snapshot().vpn;
      std::holds_alternative<flow::VpnDisconnecting>(now) || std::holds_alternative<flow::VpnError>(now))
    flow::get().set_vpn(flow::VpnDisconnected{});
  set_vpn_state(VpnState::Connecting);
  flow::get().set_vpn(flow::VpnConnecting{flow::ConnectStep::Resolving});
  co_await arm_connect_timeout();

  util::JsonValue params = util::JsonValue::object();
  params["config"] = std::move(profile);
  const vpn_ipc::ServiceReply reply = co_await client.send_request("connect", std::move(params));
  if (reply.ok) co_return Expected<void>{};

  std::string code;
  if (!reply.error) {
    code = "vpn.connect_failed";
  } else if (*reply.error == "session_not_active") {
    code = "vpn.session_not_active";
  } else {
    code = lib::coded_error_text("vpn.connect_failed", *reply.error);
  }
  logger()->warn("[vpn] Connect failed: {}", lib::cut_server_text(code));
  abort_connect_timeout();
  set_vpn_state(VpnState::Error);
  flow::get().set_vpn(flow::VpnError{code});
  co_return unexpected(std::move(code));
}

boost::asio::awaitable<Expected<bool>> release_lease(std::shared_ptr<SharedVpnManager> shared) {
  std::optional<vpn_ipc::VpnIpcClient> client;
  {
    auto guard = co_await shared->mutex.lock();
    client.emplace(co_await shared->value.ipc_client());
  }
  if (!co_await client->current_lease_id()) co_return false;
  auto released = co_await client->release_lease();
  if (!released) co_return unexpected(std::move(released).error());
  co_return true;
}

boost::asio::awaitable<Expected<void>> request_disconnect(std::shared_ptr<SharedVpnManager> shared) {
  auto guard = co_await shared->mutex.lock();
  co_return co_await shared->value.request_disconnect();
}

}  // namespace pallacor::vpn
