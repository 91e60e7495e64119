/*
 * Opens a connect's session with the service: a hello first, then, if the reply reports a stale
 * lease, a clean-up request and a polling wait. Failures along the way are logged and the flow
 * goes on, so the caller gets a reply in each case. The shared manager is locked only while the
 * client is fetched and its pipe opened; the later requests run on the local client.
 */
#include "vpn/service_session.h"

#include <optional>
#include <string>

#include "lib/log.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::commands::vpn"); }

// The "5s" is plain text and has to be changed together with kServiceDownLimit.
constexpr std::string_view kCleanupTimeoutLine =
    "[vpn] cleanup-stale wait timeout after 5s \u2014 service still in state '{state}'";

std::string with_state(std::string_view line, const std::string& state) {
  std::string out(line);
  // 7 is the length of "{state}"; only the first occurrence is replaced.
  if (auto at = out.find("{state}"); at != std::string::npos) out.replace(at, 7, state);
  return out;
}

}  // namespace

boost::asio::awaitable<vpn_ipc::HelloReply> start_service_session(std::shared_ptr<SharedVpnManager> shared,
                                                                  const runtime::TimerClock& clock,
                                                                  std::optional<ConnectTicket> ticket) {
  std::optional<vpn_ipc::VpnIpcClient> client;
  {
    // The ticket check and the pipe opening share one lock. The guard ends with this block, so the
    // wait of several seconds further down does not keep others from the manager.
    auto guard = co_await shared->mutex.lock();
    if (ticket && !shared->value.connect_current(*ticket)) co_return vpn_ipc::HelloReply{};
    client.emplace(co_await shared->value.ipc_client());
    if (!co_await client->is_pipe_connected()) {
      if (auto opened = co_await client->connect_service_pipe(); !opened)
        logger()->warn("[vpn] Pipe connect for hello failed: {}", opened.error());
    }
  }
  // Stays default-made when the hello fails, which skips the clean-up below.
  vpn_ipc::HelloReply lease;
  if (auto hello = co_await client->send_hello(); hello) {
    lease = std::move(*hello);
  } else {
    logger()->warn("[vpn] hello command failed (older service?): {}", hello.error());
  }
  if (lease.stale_lease_found) {
    logger()->warn("[vpn] stale lease from previous instance \u2014 dispatching cleanup-stale");
    if (auto cleaned = co_await client->cleanup_stale(); !cleaned)
      logger()->warn("[vpn] cleanup-stale failed: {}", cleaned.error());
    // The start time is read after the clean-up request has returned, so the time that request
    // took does not count towards the limit.
    co_await wait_service_disconnected(*client, clock, clock.now(), kCleanupTimeoutLine);
  }
  co_return lease;
}

boost::asio::awaitable<void> wait_service_disconnected(vpn_ipc::VpnIpcClient client, const runtime::TimerClock& clock,
                                                       runtime::TimerClock::time_point start,
                                                       std::string_view timeout_line) {
  for (;;) {
    if (!co_await client.is_pipe_connected()) co_return;
    const std::string state = (co_await client.request_status()).first;
    if (state.empty() || state == "disconnected") co_return;
    // Checked after the status request, so the service is asked at least once, and a service found
    // down at the limit still ends the wait without a warning.
    if (clock.now() - start >= kServiceDownLimit) {
      logger()->warn("{}", with_state(timeout_line, state));
      co_return;
    }
    co_await clock.wait_until(clock.now() + kServiceDownPoll);
  }
}

}  // namespace pallacor::vpn
