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

// None when the event was dropped: a client-requested disconnect is running
// and the service's own way down must not move the screens; or the
// connection that sent it is over (its pipe is gone, or a newer connect
// replaced this consumer's channel), and its late "connected" must not bring
// back what the loss of the pipe or the new connect ended. Its log lines
// still count: they say what the engine did.
boost::asio::awaitable<std::optional<EventOutcome>> apply_event(SharedVpnManager& shared,
                                                                const vpn_ipc::ServiceEvent& event,
                                                                bool channel_current) {
  auto guard = co_await shared.mutex.lock();
  auto& m = shared.value;
  if (m.disconnect_requested() && event.event == "state") co_return std::nullopt;
  auto client = co_await m.ipc_client();
  if (event.event != "log" && (!channel_current || !co_await client.is_pipe_connected())) co_return std::nullopt;
  EventOutcome out;
  out.before = m.state();
  co_await m.handle_service_event(event);
  out.after = m.state();
  out.detail = m.detail();
  out.last_error = m.last_error();
  out.was_connected = m.was_connected();
  out.ipc.emplace(std::move(client));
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
// the dashboard for a signed-in user, and the post-connect work.
boost::asio::awaitable<void> on_connected(const ConnectionContext& context, const EventOutcome& outcome,
                                          flow::StateChange& notice) {
  const std::int64_t since = context.wall_clock->now_unix_s();
  auto gateway = co_await gateway_address(*outcome.ipc, *context.timer_clock);
  flow::get().set_vpn(flow::VpnConnected{since, context.server, outcome.detail.value_or(""), std::move(gateway)});
  if (co_await user_signed_in(*context.auth)) {
    notice.screen = "dashboard";
    notice.error = std::optional<std::string>();
  }
  auto executor = co_await boost::asio::this_coro::executor;
  runtime::spawn(executor, post_connect_task(context, *outcome.ipc));
}

}  // namespace

boost::asio::awaitable<void> event_consumer_task(ConnectionContext context, vpn_ipc::EventReceiver events) {
  while (auto event = co_await events.receive()) {
    auto outcome = co_await apply_event(*context.vpn, *event, events.has_senders());
    if (!outcome) continue;
    auto plan = plan_state_notice(outcome->before, outcome->after, outcome->was_connected, outcome->last_error);
    if (!plan) continue;
    logger()->info("[vpn] State: {} -> {}", vpn_state_name(outcome->before), vpn_state_name(outcome->after));
    if (plan->disconnecting_first) show_disconnecting(*context.app);
    if (plan->connected_sequence) co_await on_connected(context, *outcome, plan->notice);
    flow::emit_state_change(*context.app, plan->notice);
  }
  logger()->info("[vpn] Event consumer task ended");
}

boost::asio::awaitable<void> pipe_drop_task(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<SharedVpnManager> vpn,
                                            vpn_ipc::DropReceiver drops) {
  while (co_await drops.receive()) {
    logger()->warn("[vpn] Pipe drop signal received \u2014 VPN service unavailable");
    show_disconnecting(*app);
    {
      auto guard = co_await vpn->mutex.lock();
      vpn->value.on_pipe_dropped();
    }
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
