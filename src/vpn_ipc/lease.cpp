// The service lease: "hello" registers one for this process, a heartbeat
// keeps it alive, "release-lease" gives it back, "cleanup-stale" ends what an
// earlier instance's lease left behind.
#include "lib/log.h"
#include "runtime/interval.h"
#include "util/json.h"
#include "vpn_ipc/client_state.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn_ipc {

namespace asio = runtime::asio;
using Shared = VpnIpcClient::Shared;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::target("zelvo_gateway_lib::vpn_ipc");
  return l;
}

// Beats every period counted from the start; a beat whose reply took longer
// than a period is followed at once by the ticks that fell due meanwhile.
asio::awaitable<void> heartbeat_task(std::shared_ptr<Shared> s, std::string lease_id) {
  runtime::Interval ticks(s->options.heartbeat_period, runtime::FirstTick::immediately, runtime::MissedTicks::burst,
                          *s->options.clock);
  co_await ticks.tick();  // the first tick is due at once
  for (;;) {
    co_await ticks.tick();
    util::JsonValue params = util::JsonValue::object();
    params["lease_id"] = lease_id;
    ServiceReply reply = co_await send_on_pipe(s, "heartbeat", std::move(params), nullptr);
    if (reply.ok) continue;
    std::string detail;
    if (reply.error) {
      util::write_json_string(*reply.error, detail);
    } else {
      detail = "(no error text)";
    }
    logger()->warn("[vpn-ipc] heartbeat failed: {}", detail);
  }
}

}  // namespace

asio::awaitable<Expected<HelloReply>> VpnIpcClient::send_hello() {
  auto s = s_;
  ConnectionTag carried_by = 0;
  util::JsonValue params = util::JsonValue::object();
  params["app_pid"] = s->options.process_id;
  params["app_version"] = kAppVersion;
  ServiceReply reply = co_await send_on_pipe(s, "hello", std::move(params), &carried_by);
  if (!reply.ok) co_return unexpected(reply.error.value_or("hello failed"));
  if (!reply.data) co_return unexpected("hello reply missing data");
  auto hello = read_hello_reply(*reply.data);
  if (!hello) co_return unexpected("hello parse: " + hello.error());

  logger()->info("[vpn-ipc] lease registered: {} (stale_prev={})", hello->lease_id, hello->stale_lease_found);
  {
    auto guard = co_await s->lease_mu.lock();
    s->lease = hello->lease_id;
    s->lease_tag = carried_by;
  }
  {
    // Under the lock, so concurrent hellos leave exactly one heartbeat: the
    // one started last.
    auto guard = co_await s->heartbeat_mu.lock();
    if (s->heartbeat) s->heartbeat->abort();
    s->heartbeat = runtime::spawn(s->executor, heartbeat_task(s, hello->lease_id));
    s->heartbeat_tag = carried_by;
  }
  co_return std::move(*hello);
}

asio::awaitable<Expected<void>> VpnIpcClient::cleanup_stale() {
  ServiceReply reply = co_await send_request("cleanup-stale");
  if (reply.ok) co_return Expected<void>{};
  co_return unexpected(reply.error.value_or("cleanup_stale failed"));
}

asio::awaitable<Expected<void>> VpnIpcClient::release_lease() {
  auto s = s_;
  std::optional<std::string> lease;
  {
    auto guard = co_await s->lease_mu.lock();
    lease = s->lease;
  }
  if (!lease) co_return Expected<void>{};
  {
    auto guard = co_await s->heartbeat_mu.lock();
    if (s->heartbeat) s->heartbeat->abort();
    s->heartbeat.reset();
    s->heartbeat_tag = 0;
  }
  util::JsonValue params = util::JsonValue::object();
  params["lease_id"] = *lease;
  ServiceReply reply = co_await send_request("release-lease", std::move(params));
  {
    // Whatever the service answered: the client no longer claims the lease.
    auto guard = co_await s->lease_mu.lock();
    s->lease.reset();
    s->lease_tag = 0;
  }
  if (!reply.ok) co_return unexpected(reply.error.value_or("release_lease failed"));
  logger()->info("[vpn-ipc] lease released: {}", *lease);
  co_return Expected<void>{};
}

asio::awaitable<std::optional<std::string>> VpnIpcClient::current_lease_id() {
  auto s = s_;
  auto guard = co_await s->lease_mu.lock();
  co_return s->lease;
}

asio::awaitable<bool> VpnIpcClient::heartbeat_alive() {
  auto s = s_;
  auto guard = co_await s->heartbeat_mu.lock();
  co_return s->heartbeat.has_value() && !s->heartbeat->is_finished();
}

}  // namespace pallacor::vpn_ipc
