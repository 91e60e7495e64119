#include "vpn/disconnect_vpn.h"

#include "flow/state_change.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "vpn/service_session.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::vpn"); }

// A service that has not confirmed its way down by then is left to its
// events: the disconnect is reported failed. It lies beyond the 15 s after
// which the disconnecting screen offers the user a way out.
constexpr std::chrono::seconds kDisconnectConfirmLimit{30};

// Polls "get-status" every 100 ms until the service reports "disconnected"
// (or answers without a state) or the pipe is gone; an unanswered poll
// confirms nothing. Gives the service's last reported state when it has not
// confirmed within the limit, and logs that once.
boost::asio::awaitable<std::optional<std::string>> wait_disconnect_confirmed(vpn_ipc::VpnIpcClient client,
                                                                              const runtime::TimerClock& clock) {
  const auto start = clock.now();
  std::string last_state = "unknown";
  for (;;) {
    if (!co_await client.is_pipe_connected()) co_return std::nullopt;
    const vpn_ipc::ServiceReply reply = co_await client.send_request("get-status");
    if (reply.ok) {
      const std::string state = reply.state.value_or("");
      if (state.empty() || state == "disconnected") co_return std::nullopt;
      last_state = std::string(lib::cut_server_text(state));
    }
    if (clock.now() - start >= kDisconnectConfirmLimit) {
      logger()->warn("[vpn] Disconnect wait timeout after {}s \u2014 service still in state '{}'",
                     kDisconnectConfirmLimit.count(), last_state);
      co_return last_state;
    }
    co_await clock.wait_until(clock.now() + kServiceDownPoll);
  }
}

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
    done = co_await shared->value.request_disconnect(VpnManager::FlowEnd::after_confirmation);
  }
  if (!done) {
    logger()->warn("[vpn] Disconnect failed: {}", done.error());
    show_screen(*app, "preflight", std::optional<std::string>(done.error()));
    co_return done;
  }
  const auto unconfirmed = co_await wait_disconnect_confirmed(*client, *clock);
  {
    auto guard = co_await shared->mutex.lock();
    if (shared->value.disconnect_overtaken()) {
      // The user connected meanwhile: that connect owns the tunnel, the
      // screen and the lease it registered now.
      logger()->info("[vpn] Disconnect overtaken by a new connect");
      co_return Expected<void>{};
    }
  }
  // Confirmed or not, the user asked for no tunnel: the lease would only
  // keep alive what the service was told to end.
  if (auto released = co_await client->release_lease(); !released) {
    logger()->warn("[vpn] release-lease after disconnect failed: {}", released.error());
  }
  std::optional<std::string> error;
  {
    auto guard = co_await shared->mutex.lock();
    error = shared->value.finish_disconnect(unconfirmed);
  }
  if (error) {
    logger()->warn("[vpn] Disconnect failed: {}", *error);
    show_screen(*app, "preflight", std::optional<std::string>(*error));
    co_return unexpected(std::move(*error));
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
