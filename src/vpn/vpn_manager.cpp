/*
 * Carries out what the state machine decides. An operation puts its question or change to the
 * machine, performs the effects that follow (service requests, timer tasks, the telemetry stop
 * signal), and then lets `sync_flow` bring the VPN flow into line. A connect takes a ticket in
 * `begin_connect` and spends it in `connect_tunnel`; after that the service's events drive the
 * tunnel through `apply_service_event`. Background tasks report back with a generation or serial,
 * and an outdated one changes nothing. A disconnect has two stages, the request and, if the caller
 * wants confirmation, `finish_disconnect`.
 */
#include "vpn/vpn_manager.h"

#include <boost/asio/this_coro.hpp>

#include "flow/orchestrator.h"
#include "flow/transitions.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "util/trim.h"
#include "vpn/tunnel_crypto.h"
#include "vpn/watch_tasks.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::vpn"); }

// Matches the prefix, so a refusal with further text after the code counts as well.
bool is_refusal(const std::string& error) { return error.starts_with("vpn.web_auth_refused"); }

}  // namespace

std::shared_ptr<SharedVpnManager> vpn_manager_new(vpn_ipc::VpnIpcOptions ipc_options, VpnManagerEnv env) {
  auto shared = runtime::make_async_shared<VpnManager>(std::move(ipc_options), env);
  logger()->info("[vpn] VpnManager initialized (service pipe mode)");
  return shared;
}

void VpnManager::sync_flow() {
  auto& flows = flow::get();
  const flow::VpnFlow target = m_.flow_view();
  const flow::VpnFlow now = flows.snapshot().vpn;
  auto steps = flow::vpn_steps(now, target, m_.reconnect_attempts());
  // An empty list is normal when the flow already shows the target. Only an empty list with
  // differing values is an error, and then the flow keeps its old value.
  if (steps.empty() && now != target) {
    logger()->error("[vpn] no legal way for the VPN flow from {} to {}", flow::kVpnStateNames[now.index()],
                    flow::kVpnStateNames[target.index()]);
  }
  for (auto& step : steps) flows.set_vpn(std::move(step));
}

void VpnManager::set_vpn_state(VpnState state, std::optional<std::string> detail) {
  // Runs no effects: a connect time-out task or telemetry task that is running stays as it is.
  m_.assume(state, std::move(detail));
  sync_flow();
}

boost::asio::awaitable<vpn_ipc::VpnIpcClient> VpnManager::ipc_client() {
  if (!ipc_) ipc_.emplace(co_await boost::asio::this_coro::executor, ipc_options_);
  co_return *ipc_;
}

// ------------------------------------------------------------------ connect

ConnectTicket VpnManager::begin_connect() {
  const ConnectTicket ticket = m_.begin_connect();
  sync_flow();  // an overtaken disconnect's wait no longer shows
  return ticket;
}

boost::asio::awaitable<Expected<void>> VpnManager::connect_tunnel(std::string profile, ConnectTicket ticket,
                                                                  VpnManagerRef self) {
  // Asked before anything is touched, so a refused or cancelled connect leaves the machine, the
  // flow and the pipe as they were.
  switch (m_.tunnel_start(ticket)) {
    case TunnelStart::already_active:
      co_return unexpected(lib::coded_error_text("vpn.already_active", vpn_state_name(m_.state())));
    case TunnelStart::cancelled:
      co_return unexpected(std::string("vpn.connect_cancelled"));
    case TunnelStart::go:
      break;
  }
  // Comes after the ticket check, so that a refused connect does not wipe the entry of the tunnel
  // that is up.
  env_.connection_log->set_latest(kSessionCryptoKey, util::JsonValue::object());

  auto client = co_await ipc_client();
  if (!co_await client.is_pipe_connected()) {
    if (auto opened = co_await client.connect_service_pipe(); !opened)
      co_return unexpected(lib::coded_error("vpn.service_unreachable", opened.error()));
  }
  co_await client.ensure_event_channel();
  // The result needs no second look: the caller holds the lock across the awaits above, so the
  // `go` from `tunnel_start` still stands. Moving to connecting only now means that an unreachable
  // service returns without having changed the state.
  m_.start_tunnel(ticket);
  sync_flow();
  // Armed before the request goes out, so the wait for the service's reply counts towards the
  // limit.
  co_await arm_connect_timeout(self);

  util::JsonValue params = util::JsonValue::object();
  params["config"] = std::move(profile);
  // Filled in by the request itself, so the machine learns the pipe that really carried "connect",
  // not one the client may have opened later. Events are matched against it.
  vpn_ipc::ConnectionTag carried_by = 0;
  const vpn_ipc::ServiceReply reply = co_await client.send_request("connect", std::move(params), &carried_by);
  if (reply.ok) {
    m_.connect_accepted(carried_by);
    co_return Expected<void>{};
  }

  std::string code;
  // Three outcomes: no error text gives the bare code, an inactive session gets a code of its own,
  // and other text is appended to "vpn.connect_failed".
  if (!reply.error) {
    code = "vpn.connect_failed";
  } else if (*reply.error == "session_not_active") {
    code = "vpn.session_not_active";
  } else {
    code = lib::coded_error_text("vpn.connect_failed", *reply.error);
  }
  logger()->warn("[vpn] Connect failed: {}", lib::cut_server_text(code));
  stop_connect_timeout_task();
  m_.connect_refused(code);
  sync_flow();
  co_return unexpected(std::move(code));
}

// ----------------------------------------------------------- service events

boost::asio::awaitable<bool> VpnManager::apply_service_event(Generation generation,
                                                             const vpn_ipc::ServiceEvent& event, VpnManagerRef self) {
  // The engine's log lines say what it did, whichever connection they
  // came from; only "state" and "web-auth" move the tunnel.
  if (event.event != "log" && !m_.accepts(generation, event)) co_return false;
  co_await handle_service_event(event, std::move(self));
  // True means that the event passed the check, not that it had an effect: an unknown state name
  // also ends here.
  co_return true;
}

boost::asio::awaitable<void> VpnManager::handle_service_event(const vpn_ipc::ServiceEvent& event,
                                                              VpnManagerRef self) {
  if (event.event == "log") {
    const std::string line = event.text.value_or("");
    logger()->debug("[vpn:openvpn3] {}", lib::cut_server_text(util::trim_white_space_end(line)));
    // Gets the whole line, not the trimmed and cut form that goes to the log, so nothing after the
    // cut is lost to it.
    record_tunnel_crypto(*env_.connection_log, line);
  } else if (event.event == "web-auth" && event.url) {
    co_await handle_web_auth(*event.url, std::move(self));
  } else if (event.event == "state" && event.state) {
    handle_state_event(event);
  }
}

void VpnManager::handle_state_event(const vpn_ipc::ServiceEvent& event) {
  logger()->debug("[vpn] State event: {} info={}", lib::cut_server_text(*event.state),
                  lib::cut_server_text(event.info.value_or("")));
  const auto mapped = parse_service_state(*event.state);
  // A state name the client does not know leaves the machine and the flow where they are.
  if (!mapped) {
    logger()->warn("[vpn] Unknown state: {}", lib::cut_server_text(*event.state));
    return;
  }
  std::string code;
  if (*mapped == VpnState::Error) {
    // Must be worked out before `on_state`: it depends on the pending sign-in, which the move to
    // the error state may drop.
    code = reauth_error_code(service_error_code(event.name, event.info), m_.web_auth_pending(), event.name,
                             event.info, now_s());
    logger()->error("[vpn] Error: {}{}", lib::cut_server_text(code), event.fatal.value_or(false) ? " (fatal)" : "");
  } else if (*mapped == VpnState::Finalizing) {
    logger()->info("[vpn] Finalizing: {}", lib::cut_server_text(event.vpnIp.value_or("?")));
  }
  const auto effects = m_.on_state(*mapped, event, code);
  if (*mapped == VpnState::Connected)
    logger()->info("[vpn] Connected (tunnel-ready): {}", lib::cut_server_text(m_.detail().value_or("?")));
  if (effects.stop_timeout) stop_connect_timeout_task();
  if (effects.stop_telemetry) fire_telemetry_stop();
  sync_flow();
  // Comes last, when the flow already shows the error. The manager's lock is still held here, so
  // the check must not wait for that lock.
  if (*mapped == VpnState::Error && revocation_check_) revocation_check_(code);
}

boost::asio::awaitable<void> VpnManager::handle_web_auth(const std::string& url, VpnManagerRef self) {
  if (!web_auth_handler_) co_return;
  if (m_.state() != VpnState::Connected) {
    // The sign-in that belongs to setting the tunnel up: shown as the
    // pending challenge.
    auto opened = (*web_auth_handler_)(url);
    // Only a refusal hides the challenge. If the browser merely failed to start, the page is still
    // shown as pending.
    if (opened || !is_refusal(opened.error())) {
      m_.on_challenge(url);
      sync_flow();
    }
    co_return;
  }
  // Read before the page is opened, so the time the handler takes is part of the window.
  const std::int64_t now = now_s();
  std::int64_t window = kDefaultReauthWindowS;
  if (auto announced = m_.auth_pending_timeout()) {
    window = *announced;
  } else {
    logger()->warn("[vpn] mid-session sign-in: the connect carried no AUTH_PENDING timeout, assuming {} s", window);
  }
  const std::int64_t deadline = reauth_deadline(now, window);
  // A failed browser start is not a refusal: the user can reopen the page.
  if (auto opened = (*web_auth_handler_)(url); !opened && is_refusal(opened.error())) co_return;
  logger()->info("[vpn] Server asks for a new sign-in mid-session; window {} s, tunnel stays up", window);
  env_.connection_log->log_event("web_auth", fmt::format("mid-session, window {} s", window));
  const bool asks = m_.on_reauth(PendingWebAuth{url, deadline});
  sync_flow();
  if (asks) {
    auto executor = co_await boost::asio::this_coro::executor;
    // The handle is not kept, so the manager cannot abort the watcher later; the generation and
    // the deadline are what tell an outdated one apart. The weak reference keeps the watcher from
    // prolonging the manager's life.
    runtime::spawn(executor, reauth_watch_task(std::move(self), m_.generation(), *env_.timer_clock,
                                               reauth_watch_wait(window), deadline, *env_.connection_log));
  }
}

Expected<void> VpnManager::reopen_web_auth() {
  // The order matters: the pending sign-in is dereferenced below without a check of its own,
  // relying on `reauth_reopen_allowed` to say no when there is none.
  if (!reauth_reopen_allowed(m_.web_auth_pending(), now_s()) || !web_auth_handler_)
    return unexpected(std::string("vpn.reauth_not_pending"));
  return (*web_auth_handler_)(m_.web_auth_pending()->url);
}

bool VpnManager::connected_link(Generation generation, ConnectedLink link) {
  // False means the report was not applied, and the flow is not written. The three functions below
  // follow the same pattern.
  if (!m_.connected_link(generation, std::move(link))) return false;
  sync_flow();
  return true;
}

bool VpnManager::link_interrupted(Generation generation, std::int64_t at) {
  if (!m_.link_interrupted(generation, at)) return false;
  sync_flow();
  return true;
}

bool VpnManager::link_restored(Generation generation, std::int64_t now) {
  if (!m_.link_restored(generation, now)) return false;
  sync_flow();
  return true;
}

bool VpnManager::reauth_settled(Generation generation, std::int64_t deadline) {
  if (!m_.reauth_settled(generation, deadline)) return false;
  sync_flow();
  return true;
}

// ---------------------------------------------------------- connect time-out

boost::asio::awaitable<void> VpnManager::arm_connect_timeout(VpnManagerRef self) {
  stop_connect_timeout_task();
  // Aborting the old task may come too late if it has already run out and is waiting for the lock.
  // Its number settles that: when time-out 5 has replaced 4, a late `connect_timed_out(4)` returns
  // none and the new attempt goes on.
  const std::uint64_t serial = m_.arm_timeout();
  auto executor = co_await boost::asio::this_coro::executor;
  auto timeout = connect_timeout_task(std::move(self), serial, *env_.timer_clock, env_.connect_timeout);
  connect_timeout_ = runtime::spawn(executor, std::move(timeout));
}

// Ends the task only and leaves the machine's armed mark alone; `abort_connect_timeout` deals with
// both. An empty handle is fine, as on the first connect.
void VpnManager::stop_connect_timeout_task() {
  connect_timeout_.abort();
  connect_timeout_ = {};
}

void VpnManager::abort_connect_timeout() {
  stop_connect_timeout_task();
  m_.abort_timeout();
}

std::optional<std::string> VpnManager::connect_timed_out(std::uint64_t serial) {
  // Taken from the configured length, so the code and the log name the real limit, 60 with the
  // default.
  const auto seconds = static_cast<long long>(env_.connect_timeout.count());
  std::string code = lib::coded_error("vpn.connect_timeout", seconds);
  if (!m_.connect_timed_out(serial, code)) return std::nullopt;
  // Drops the handle without an abort, because the time-out it stands for has already run out.
  connect_timeout_ = {};
  logger()->error("[vpn] Connect timeout after {}s", seconds);
  sync_flow();
  return code;
}

void VpnManager::fire_telemetry_stop() {
  if (!telemetry_stop_) return;
  // The slot is emptied before the signal is sent, so a second call finds nothing and a task is
  // signalled at most once.
  auto sender = std::move(*telemetry_stop_);
  telemetry_stop_.reset();
  sender.send(TelemetryStop{});
}

// ---------------------------------------------------------------- pipe loss

VpnMachine::PipeLoss VpnManager::on_pipe_dropped(std::uint64_t pipe) {
  // Kept for the log line, since `pipe_lost` changes the state.
  const VpnState before = m_.state();
  const auto loss = m_.pipe_lost(pipe);
  if (!loss.applied) return loss;
  logger()->warn("[vpn] Pipe dropped while in state '{}' \u2014 transitioning to disconnected",
                 vpn_state_name(before));
  if (loss.stop_timeout) stop_connect_timeout_task();
  sync_flow();
  return loss;
}

// --------------------------------------------------------------- disconnect

boost::asio::awaitable<Expected<void>> VpnManager::request_disconnect(FlowEnd end) {
  const bool tunnel = m_.state() != VpnState::Disconnected;
  m_.begin_disconnect();
  if (!tunnel) {
    sync_flow();
    co_return Expected<void>{};
  }
  auto client = co_await ipc_client();
  if (co_await client.is_pipe_connected()) {
    vpn_ipc::ServiceReply reply = co_await client.send_request("disconnect");
    if (!reply.ok) {
      std::string code = lib::coded_error_text("vpn.disconnect_failed", reply.error.value_or(""));
      logger()->warn("[vpn] Service disconnect refused: {}", lib::cut_server_text(code));
      m_.disconnect_refused();
      sync_flow();
      co_return unexpected(std::move(code));
    }
  } else {
    end = FlowEnd::at_acceptance;  // nothing left that could confirm it
  }
  // A refusal has returned by now, with telemetry and time-out still running, because the tunnel
  // is still up on the service's side.
  fire_telemetry_stop();
  stop_connect_timeout_task();
  m_.disconnect_accepted(end == FlowEnd::at_acceptance ? DisconnectEnd::at_acceptance
                                                       : DisconnectEnd::after_confirmation);
  sync_flow();
  co_return Expected<void>{};
}

DisconnectFinish VpnManager::finish_disconnect(const VpnMachine::DisconnectTicket& ticket,
                                               const std::optional<std::string>& unconfirmed) {
  std::string code;
  if (unconfirmed)
    code = lib::coded_error_text("vpn.disconnect_failed", fmt::format("service still in state '{}'", *unconfirmed));
  // An overtaken wait also passes through here; the machine then ignores the code and the state
  // that were handed in.
  const auto finish = m_.finish_disconnect(ticket, unconfirmed, code);
  sync_flow();
  return finish;
}

boost::asio::awaitable<Expected<bool>> release_lease(std::shared_ptr<SharedVpnManager> shared) {
  // Declared outside the locked block so that the copy outlives it. It shares its state with the
  // manager's client, so the lease calls below work without the lock.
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
  // Uses the default end, so the flow is disconnected as soon as the service accepts. The lock is
  // held until the reply is in, and other operations wait that long.
  co_return co_await shared->value.request_disconnect();
}

}  // namespace pallacor::vpn
