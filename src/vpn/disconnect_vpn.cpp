#include "vpn/disconnect_vpn.h"

#include "flow/state_change.h"
#include "lib/log.h"
#include "vpn/service_session.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::vpn"); }

constexpr std::string_view kDisconnectTimeoutLine =
    "[vpn] Disconnect wait timeout after 5s \u2014 service still in state '{state}'";

void show_screen(lib::AppHandle& app, std::string screen, std::optional<std::optional<std::string>> error) {
  flow::StateChange change;
  change.screen = std::move(screen);
  change.error = std::move(error);
  flow::emit_state_change(app, change);
}

}  // namespace

boost::asio::awaitable<Expected<void>> disconnect_vpn(std::shared_ptr<lib::AppHandle> app,
                                                      std::shared_ptr<SharedVpnManager> shared) {
  logger()->info("[vpn] Disconnecting");
  show_screen(*app, "disconnecting", std::nullopt);
  Expected<void> done;
  std::optional<vpn_ipc::VpnIpcClient> client;
  const runtime::TimerClock* clock = nullptr;
  {
    auto guard = co_await shared->mutex.lock();
    client.emplace(co_await shared->value.ipc_client());
    clock = shared->value.env().timer_clock;
    done = co_await shared->value.request_disconnect();
  }
  if (!done) {
    logger()->warn("[vpn] Disconnect failed: {}", done.error());
    show_screen(*app, "preflight", std::optional<std::string>(done.error()));
    co_return done;
  }
  co_await wait_service_disconnected(*client, *clock, clock->now(), kDisconnectTimeoutLine);
  if (auto released = co_await client->release_lease(); !released) {
    logger()->warn("[vpn] release-lease after disconnect failed: {}", released.error());
  }
  {
    auto guard = co_await shared->mutex.lock();
    shared->value.clear_disconnect_requested();
  }
  show_screen(*app, "preflight", std::optional<std::string>());
  co_return Expected<void>{};
}

std::string report_connect_failure(lib::AppHandle& app, std::string error, bool session_ended) {
  flow::StateChange change;
  change.error = std::optional<std::string>(error);
  if (session_ended) {
    change.screen = "login";
    change.user = util::JsonRecord(nullptr);
  } else {
    change.screen = "preflight";
  }
  flow::emit_state_change(app, change);
  return error;
}

}  // namespace pallacor::vpn
