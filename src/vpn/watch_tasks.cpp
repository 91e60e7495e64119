/*
 * Both coroutines take the same path: compute a due time, sleep on the clock, lock the weak
 * reference, then let the manager decide under its mutex whether the wait still counts. The screen
 * change and the log entries come after that decision, once the mutex is released.
 */
#include "vpn/watch_tasks.h"

#include "flow/orchestrator.h"
#include "flow/state_change.h"
#include "lib/log.h"
#include "vpn/reauth_rules.h"

namespace pallacor::vpn {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::vpn"); }

// A wait of whole seconds that may be near the largest integer: clamp it to
// what the steady clock can hold instead of overflowing its arithmetic.
runtime::TimerClock::time_point due_after(const runtime::TimerClock& clock, std::int64_t seconds) {
  const auto now = clock.now();
  // The cast drops the fraction, so a smaller count always fits: with 9.7 s left, room is 9, a
  // wait of 8 is added and a wait of 9 is clamped.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(runtime::TimerClock::time_point::max() - now);
  if (seconds >= room.count()) return runtime::TimerClock::time_point::max();
  return now + std::chrono::seconds(seconds);
}

}  // namespace

boost::asio::awaitable<void> connect_timeout_task(VpnManagerRef manager, std::uint64_t serial,
                                                  const runtime::TimerClock& clock, std::chrono::seconds limit) {
  const auto due = due_after(clock, limit.count());
  co_await clock.wait_until(due);
  // Locked only after the wait, so the sleeping task does not keep the manager alive.
  auto shared = manager.lock();
  if (!shared) co_return;
  // Declared outside the block so that it outlives the guard; empty means this serial no longer
  // counts, and no screen change is sent.
  std::optional<std::string> code;
  {
    auto guard = co_await shared->mutex.lock();
    code = shared->value.connect_timed_out(serial);
  }
  if (!code) co_return;
  flow::StateChange change;
  change.screen = "preflight";
  change.error = std::optional<std::string>(*code);
  flow::emit_state_change(*flow::get().app_handle(), change);
}

boost::asio::awaitable<void> reauth_watch_task(VpnManagerRef manager, Generation generation,
                                               const runtime::TimerClock& clock, std::int64_t wait_s,
                                               std::int64_t deadline, lib::ConnectionLog& log) {
  const auto due = due_after(clock, wait_s);
  co_await clock.wait_until(due);
  auto shared = manager.lock();
  if (!shared) co_return;
  {
    auto guard = co_await shared->mutex.lock();
    // On false the task ends here, so neither entry below claims a sign-in the manager did not
    // settle.
    if (!shared->value.reauth_settled(generation, deadline)) co_return;
  }
  logger()->warn(
      "[vpn] mid-session sign-in: no refusal within the server window + {} s, ASSUMING it succeeded (openvpn3 "
      "reports no success)",
      kReauthMarginS);
  log.log_event_str("web_auth", "mid-session assumed ok (no refusal in window)");
}

}  // namespace pallacor::vpn
