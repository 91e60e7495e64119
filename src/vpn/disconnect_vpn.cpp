/*
 * Takes a tunnel down in three stages: the manager is asked under its lock, the service is polled
 * with the lock free, then the lock is taken again to give back the lease and settle the outcome.
 * The ticket from the first stage ties them together: the poll loop and the last stage both check
 * it with the manager, so an overtaken disconnect withdraws without touching lease or screen. A
 * separate reporter shows a failed connect.
 */
#include "vpn/disconnect_vpn.h"

#include "flow/state_change.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "vpn/service_session.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::vpn"); }

}  // namespace

boost::asio::awaitable<std::optional<std::string>> wait_disconnect_confirmed(vpn_ipc::VpnIpcClient client,
                                                                              const runtime::TimerClock& clock,
                                                                              StillWanted still_wanted) {
  const auto start = clock.now();
  std::string last_state = "unknown";
  for (;;) {
    // None stands for a confirmed end, a lost pipe and an overtaken wait alike, so the caller must
    // check its ticket again afterwards.
    if (still_wanted) {
      const bool wanted = co_await still_wanted();
      if (!wanted) co_return std::nullopt;
    }
    if (!co_await client.is_pipe_connected()) co_return std::nullopt;
    const vpn_ipc::ServiceReply reply = co_await client.send_request("get-status");
    // A failed reply leaves last_state as it was; if no poll succeeds, the timeout reports
    // "unknown".
    if (reply.ok) {
      const std::string state = reply.state.value_or("");
      if (state.empty() || state == "disconnected") co_return std::nullopt;
      last_state = std::string(lib::cut_server_text(state));
    }
    // Checked after the poll, so a connected service is asked at least once and the wait can run
    // past the limit: with polls ending at 29.95 s and 30.05 s, the second one gives up.
    if (clock.now() - start >= kDisconnectConfirmLimit) {
      logger()->warn("[vpn] Disconnect wait timeout after {}s \u2014 service still in state '{}'",
                     kDisconnectConfirmLimit.count(), last_state);
      co_return last_state;
    }
    co_await clock.wait_until(clock.now() + kServiceDownPoll);
  }
}

namespace {

// The error has two levels: an outer none leaves it out of the change, an outer value holding none
// clears it, and a text sets it.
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
  VpnMachine::DisconnectTicket ticket;
  {
    // Request and ticket share one lock, so no connect can slip in between and have its ticket
    // mistaken for this one. The block must end before the wait, because still_wanted locks the
    // same mutex.
    auto guard = co_await shared->mutex.lock();
    client.emplace(co_await shared->value.ipc_client());
    clock = shared->value.env().timer_clock;
    done = co_await shared->value.request_disconnect(VpnManager::FlowEnd::after_confirmation);
    ticket = shared->value.disconnect_ticket();
  }
  if (!done) {
    logger()->warn("[vpn] Disconnect failed: {}", done.error());
    show_screen(*app, "preflight", std::optional<std::string>(done.error()));
    co_return done;
  }
  StillWanted still_wanted = [shared, ticket]() -> boost::asio::awaitable<bool> {
    auto guard = co_await shared->mutex.lock();
    co_return shared->value.disconnect_current(ticket);
  };
  const auto unconfirmed = co_await wait_disconnect_confirmed(*client, *clock, std::move(still_wanted));
  DisconnectFinish finish = DisconnectFinish::overtaken;
  std::optional<std::string> error;
  {
    // The lease goes back under the manager's lock: a connect that begins
    // meanwhile waits for it, and one that began before is seen here, so
    // this release never takes the lease a new connect registered.
    auto guard = co_await shared->mutex.lock();
    auto& manager = shared->value;
    if (!manager.disconnect_current(ticket)) {
      // A connect, or a newer disconnect, owns the tunnel, the screen and
      // the lease now.
      logger()->info(manager.machine().generation() != ticket.generation
                         ? "[vpn] Disconnect overtaken by a new connect"
                         : "[vpn] Disconnect overtaken by a newer disconnect");
      co_return Expected<void>{};
    }
    // Confirmed or not, the user asked for no tunnel: the lease would only
    // keep alive what the service was told to end.
    if (auto released = co_await client->release_lease(); !released) {
      logger()->warn("[vpn] release-lease after disconnect failed: {}", released.error());
    }
    // The last state goes in after a timeout, none otherwise. The error is read before the lock is
    // released, while it still belongs to this disconnect.
    finish = manager.finish_disconnect(ticket, unconfirmed);
    if (finish == DisconnectFinish::failed) error = manager.last_error();
  }
  if (finish == DisconnectFinish::overtaken) co_return Expected<void>{};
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
  // Only an ended session sets the user field, to null; otherwise it stays unset.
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
