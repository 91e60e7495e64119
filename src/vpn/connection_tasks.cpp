#include "vpn/connection_tasks.h"

#include <boost/asio/this_coro.hpp>

#include <tuple>
#include <variant>

#include "flow/orchestrator.h"
#include "flow/state_change.h"
#include "lib/log.h"
#include "runtime/asio.h"
#include "runtime/task_handle.h"
#include "split_dns/enable_split_dns.h"
#include "vpn/screen_notices.h"

namespace pallacor::vpn {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::vpn"); }

void show_disconnecting(lib::AppHandle& app) {
  flow::StateChange change;
  change.screen = "disconnecting";
  flow::emit_state_change(app, change);
}

// What the consumer copies out of the manager for one event.
struct EventOutcome {
  VpnState before = VpnState::Disconnected;
  VpnState after = VpnState::Disconnected;
  std::optional<std::string> detail;
  std::optional<std::string> last_error;
  bool was_connected = false;
  std::optional<vpn_ipc::VpnIpcClient> ipc;
};

// None when the manager dropped the event: a client-requested disconnect
// is running, or the event belongs to a connection or a pipe that is over.
// The check is made under the manager's lock, with the consumer's own
// generation and the pipe the event came over, so a connect or a pipe
// renewal that happened while the event waited for the lock still counts.
boost::asio::awaitable<std::optional<EventOutcome>> apply_event(std::shared_ptr<SharedVpnManager> shared,
                                                                Generation generation,
                                                                const vpn_ipc::ServiceEvent& event) {
  auto guard = co_await shared->mutex.lock();
  auto& m = shared->value;
  EventOutcome out;
  out.before = m.state();
  VpnManagerRef self = shared;
  if (!co_await m.apply_service_event(generation, event, self)) co_return std::nullopt;
  out.after = m.state();
  out.detail = m.detail();
  out.last_error = m.last_error();
  out.was_connected = m.was_connected();
  out.ipc.emplace(co_await m.ipc_client());
  co_return out;
}

boost::asio::awaitable<std::optional<std::string>> gateway_address(vpn_ipc::VpnIpcClient client,
                                                                   const runtime::TimerClock& clock) {
  auto raced = co_await (client.request_connection_info() || clock.wait_until(clock.now() + kConnectionInfoLimit));
  if (raced.index() != 0) co_return std::nullopt;
  const auto& info = std::get<0>(raced);
  if (!info || info->gw4.empty()) co_return std::nullopt;
  co_return info->gw4;
}

boost::asio::awaitable<bool> user_signed_in(auth::SharedAuthManager& auth) {
  auto guard = co_await auth.mutex.lock();
  co_return auth.value.signed_in;
}

// The tunnel became usable: the connected flow with the gateway address,
// the dashboard for a signed-in user, and the post-connect work; nothing
// when the connection ended while the gateway was asked.
boost::asio::awaitable<void> on_connected(const ConnectionContext& context, Generation generation,
                                          const EventOutcome& outcome, flow::StateChange& notice) {
  const std::int64_t since = context.wall_clock->now_unix_s();
  auto gateway = co_await gateway_address(*outcome.ipc, *context.timer_clock);
  {
    auto guard = co_await context.vpn->mutex.lock();
    ConnectedLink link{since, context.server, std::move(gateway)};
    if (!context.vpn->value.connected_link(generation, std::move(link))) co_return;
  }
  if (co_await user_signed_in(*context.auth)) {
    notice.screen = "dashboard";
    notice.error = std::optional<std::string>();
  }
  auto executor = co_await boost::asio::this_coro::executor;
  runtime::spawn(executor, post_connect_task(context, *outcome.ipc));
}

}  // namespace

boost::asio::awaitable<void> event_consumer_task(ConnectionContext context, vpn_ipc::EventReceiver events,
                                                 Generation generation) {
  while (auto event = co_await events.receive()) {
    auto outcome = co_await apply_event(context.vpn, generation, *event);
    if (!outcome) continue;
    auto plan = plan_state_notice(outcome->before, outcome->after, outcome->was_connected, outcome->last_error);
    if (!plan) continue;
    logger()->info("[vpn] State: {} -> {}", vpn_state_name(outcome->before), vpn_state_name(outcome->after));
    if (plan->disconnecting_first) show_disconnecting(*context.app);
    if (plan->connected_sequence) co_await on_connected(context, generation, *outcome, plan->notice);
    flow::emit_state_change(*context.app, plan->notice);
  }
  logger()->info("[vpn] Event consumer task ended");
}

boost::asio::awaitable<void> pipe_drop_task(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<SharedVpnManager> vpn,
                                            vpn_ipc::DropReceiver drops) {
  while (auto lost = co_await drops.receive()) {
    logger()->warn("[vpn] Pipe drop signal received \u2014 VPN service unavailable");
    VpnMachine::PipeLoss loss;
    {
      auto guard = co_await vpn->mutex.lock();
      loss = vpn->value.on_pipe_dropped(lost->connection);
    }
    // A connect being prepared, or a tunnel on a newer pipe, keeps its
    // screen: the loss of an old pipe is not theirs.
    if (!loss.show_screens) continue;
    show_disconnecting(*app);
    flow::StateChange change;
    change.screen = "preflight";
    change.error = std::optional<std::string>("vpn.service_lost");
    flow::emit_state_change(*app, change);
  }
  logger()->info("[vpn] Pipe-drop handler task ended");
}

boost::asio::awaitable<void> post_connect_task(ConnectionContext context, vpn_ipc::VpnIpcClient client) {
  auto [dns, info] = co_await (split_dns::enable_split_dns(client, context.dns_present, context.dns_from_server) &&
                               client.request_connection_info());
  if (!dns) logger()->warn("[vpn] Split-DNS enable failed: {}", dns.error());
  const std::string gateway = info ? info->gw4 : std::string();
  if (gateway.empty()) co_return;

  std::optional<std::uint32_t> latency;
  if (context.latency_probe) latency = co_await context.latency_probe(gateway);
  std::optional<std::string> wan;
  {
    auto guard = co_await context.wan_ip->mutex.lock();
    if (!context.wan_ip->value.empty()) wan = context.wan_ip->value;
  }
  flow::NetworkTelemetry sample{std::move(wan), latency, context.wall_clock->now_unix_s()};
  auto guard = co_await context.telemetry->mutex.lock();
  flow::publish_telemetry(*context.app, context.telemetry->value, std::move(sample));
}

}  // namespace pallacor::vpn
