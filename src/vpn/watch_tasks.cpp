#include "vpn/watch_tasks.h"

#include "flow/orchestrator.h"
#include "flow/state_change.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "vpn/reauth_rules.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::vpn"); }

// A wait of whole seconds that may be near the largest integer: clamp it to
// what the steady clock can hold instead of overflowing its arithmetic.
runtime::TimerClock::time_point due_after(const runtime::TimerClock& clock, std::int64_t seconds) {
  const auto now = clock.now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(runtime::TimerClock::time_point::max() - now);
  if (seconds >= room.count()) return runtime::TimerClock::time_point::max();
  return now + std::chrono::seconds(seconds);
}

}  // namespace

boost::asio::awaitable<void> connect_timeout_task(const runtime::TimerClock& clock, std::chrono::seconds limit) {
  const auto due = due_after(clock, limit.count());
  co_await clock.wait_until(due);
  logger()->error("[vpn] Connect timeout after {}s", limit.count());
  const std::string code = lib::coded_error("vpn.connect_timeout", static_cast<long long>(limit.count()));
  auto& flows = flow::get();
  flows.set_vpn(flow::VpnError{code});
  flow::StateChange change;
  change.screen = "preflight";
  change.error = std::optional<std::string>(code);
  flow::emit_state_change(*flows.app_handle(), change);
}

boost::asio::awaitable<void> reauth_watch_task(const runtime::TimerClock& clock, std::int64_t wait_s,
                                               std::int64_t deadline, lib::ConnectionLog& log) {
  const auto due = due_after(clock, wait_s);
  co_await clock.wait_until(due);
  if (!flow::get().vpn_reauth_settled(deadline)) co_return;
  logger()->warn(
      "[vpn] mid-session sign-in: no refusal within the server window + {} s, ASSUMING it succeeded (openvpn3 "
      "reports no success)",
      kReauthMarginS);
  log.log_event_str("web_auth", "mid-session assumed ok (no refusal in window)");
}

}  // namespace pallacor::vpn
