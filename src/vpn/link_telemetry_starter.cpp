/*
 * Builds the function the connect sequence calls to start link telemetry, and the ports through
 * which that task reaches the rest of the program. Each call spawns a coroutine that fetches the
 * network watcher, binds the ports to the given connection generation and runs the task until it
 * is stopped. The manager is shared with other tasks, so the ports that use it lock it for the
 * length of one call.
 */
#include "vpn/link_telemetry_starter.h"

#include <utility>

#include "auth/with_token_refresh.h"
#include "ccd/session_call.h"
#include "lib/log.h"
#include "runtime/spawn_blocking.h"
#include "runtime/task_handle.h"

namespace pallacor::vpn {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// A pipe request that the service does not answer within the task's limit
// counts as failed, so one slow reply cannot stall the telemetry tick.
template <class T>
asio::awaitable<std::optional<T>> within_limit(asio::awaitable<std::optional<T>> request,
                                               const runtime::TimerClock& clock) {
  // Whichever finishes first wins: index 0 is the request, anything else means the time ran out.
  // The caller sees the same none for a timeout as for a request that gave nothing.
  auto raced = co_await (std::move(request) || clock.wait_until(clock.now() + kTelemetryRequestLimit));
  if (raced.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(raced));
}

// The parameters are taken by value because the coroutine outlives the call that starts it; its
// frame keeps them alive.
asio::awaitable<void> run_telemetry(ConnectionContext connection, std::shared_ptr<const ccd::CcdClient> ccd,
                                    vpn_ipc::VpnIpcClient client, NetWatchSource net_watch,
                                    TelemetryStopReceiver stop, Generation generation) {
  auto watch = co_await runtime::spawn_blocking(std::move(net_watch));
  std::shared_ptr<net_watch::NetWatchState> uplink;
  // Two cases fall through to the substitute: the job failed, or it ran and gave a null state.
  if (watch && *watch) {
    uplink = *watch;
  } else {
    // Without the watcher the packet ages and the session record still tell
    // an interrupted link: the task runs on an uplink that never changes.
    log::target("zelvo_gateway_lib::vpn")
        ->warn("[vpn] network watcher failed ({}); link telemetry runs without uplink changes",
               watch ? "none" : watch.error());
    uplink = std::make_shared<net_watch::NetWatchState>(true);
  }
  auto ports = link_telemetry_ports(connection, std::move(ccd), std::move(client), std::move(uplink), generation);
  co_await link_telemetry_task(std::move(ports), std::move(stop));
}

}  // namespace

LinkTelemetryPorts link_telemetry_ports(const ConnectionContext& connection, std::shared_ptr<const ccd::CcdClient> ccd,
                                        vpn_ipc::VpnIpcClient client, std::shared_ptr<net_watch::NetWatchState> watch,
                                        Generation generation) {
  LinkTelemetryPorts ports;
  const runtime::TimerClock* timer = connection.timer_clock;
  ports.connected = [vpn = connection.vpn]() -> asio::awaitable<bool> {
    auto guard = co_await vpn->mutex.lock();
    co_return vpn->value.state() == VpnState::Connected;
  };
  // The generation is fixed when the port is bound, so the manager can tell which connection a
  // report is about, even one that arrives after a new connect.
  ports.interrupted = [vpn = connection.vpn, generation](std::int64_t at) -> asio::awaitable<bool> {
    auto guard = co_await vpn->mutex.lock();
    co_return vpn->value.link_interrupted(generation, at);
  };
  ports.restored = [vpn = connection.vpn, generation](std::int64_t now) -> asio::awaitable<bool> {
    auto guard = co_await vpn->mutex.lock();
    co_return vpn->value.link_restored(generation, now);
  };
  ports.stats = [client, timer]() mutable { return within_limit(client.request_stats(), *timer); };
  ports.connection_info = [client, timer]() mutable { return within_limit(client.request_connection_info(), *timer); };
  ports.session = [auth = connection.auth, ccd = std::move(ccd)]() -> asio::awaitable<Expected<ccd::Session>> {
    // Token and scheme arrive as arguments on each call, so the closure stores no token of its
    // own.
    auto call = [ccd](std::string token, std::string scheme) -> asio::awaitable<Expected<ccd::Session>> {
      co_return co_await ccd::get_session(*ccd, token, scheme);
    };
    co_return co_await auth::with_token_refresh(auth, std::move(call));
  };
  if (connection.latency_probe) {
    ports.ping = connection.latency_probe;
  } else {
    ports.ping = [](std::string) -> asio::awaitable<std::optional<std::uint32_t>> { co_return std::nullopt; };
  }
  ports.wan_ip = connection.wan_ip;
  ports.telemetry = connection.telemetry;
  ports.watch = std::move(watch);
  // A plain pointer that owns nothing: the ports must not outlive the connection's share of the
  // app. In run_telemetry the coroutine's frame holds that share until the task ends.
  ports.app = connection.app.get();
  ports.timer = connection.timer_clock;
  ports.clock = connection.wall_clock;
  return ports;
}

TelemetryStarter link_telemetry_starter(ConnectionContext connection, std::shared_ptr<const ccd::CcdClient> ccd,
                                        boost::asio::any_io_executor executor, NetWatchSource net_watch) {
  // The starter can be called more than once, so connection, ccd and net_watch are copied into
  // each task, while the stop receiver and the client belong to a single call and are moved.
  return [connection = std::move(connection), ccd = std::move(ccd), executor = std::move(executor),
          net_watch = std::move(net_watch)](TelemetryStopReceiver stop, vpn_ipc::VpnIpcClient client,
                                            Generation generation) {
    runtime::spawn(executor,
                   run_telemetry(connection, ccd, std::move(client), net_watch, std::move(stop), generation));
  };
}

}  // namespace pallacor::vpn
