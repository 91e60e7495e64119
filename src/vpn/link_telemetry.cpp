/*
 * Runs one loop that wakes on a tick, an uplink change or the stop signal, and passes what it sees
 * to a LinkWatch, whose answer decides whether the manager is told of an interruption or a
 * recovery. The LinkWatch lives in the task's own frame, so it needs no lock. Every fifth
 * connected tick also rereads the session when due and publishes fresh telemetry.
 */
#include "vpn/link_telemetry.h"

#include <fmt/format.h>

#include <variant>

#include "lib/connection_log.h"
#include "lib/log.h"
#include "runtime/interval.h"
#include "vpn/link_watch.h"
#include "wan_ip/wan_ip_from_server.h"

namespace pallacor::vpn {

namespace asio = runtime::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::shared_ptr<spdlog::logger> vpn_log() { return log::target("zelvo_gateway_lib::vpn"); }

asio::awaitable<void> interrupt(const LinkTelemetryPorts& ports, LinkWatch::Step step,
                                std::optional<std::int64_t> ms) {
  // The manager has the last word: when it reports no change, neither log gets a line.
  const bool changed = co_await ports.interrupted(ports.clock->now_unix_s());
  if (!changed) co_return;
  if (step == LinkWatch::Step::interrupt_uplink_gone) {
    vpn_log()->warn("[vpn] Uplink gone — link interrupted");
    lib::connection_log().log_event_str("link", "interrupted, uplink gone");
  } else {
    // The threshold, not the measured age: the line says which rule fired.
    vpn_log()->warn("[vpn] No packets for {} ms — link interrupted", kNoPacketsLimitMs);
    lib::connection_log().log_event("link", fmt::format("interrupted, last packet {} ms ago", ms.value_or(0)));
  }
}

asio::awaitable<void> restore(const LinkTelemetryPorts& ports) {
  const bool changed = co_await ports.restored(ports.clock->now_unix_s());
  if (!changed) co_return;
  vpn_log()->info("[vpn] Packets flow again — link restored");
  lib::connection_log().log_event_str("link", "restored");
}

asio::awaitable<void> act(const LinkTelemetryPorts& ports, LinkWatch::Step step, std::optional<std::int64_t> ms) {
  switch (step) {
    case LinkWatch::Step::none:
      co_return;
    case LinkWatch::Step::restore:
      co_await restore(ports);
      co_return;
    default:
      co_await interrupt(ports, step, ms);
      co_return;
  }
}

asio::awaitable<void> packet_check(const LinkTelemetryPorts& ports, LinkWatch& watch) {
  const auto stats = co_await ports.stats();
  // Failed stats give no sample and no step. A negative age is recorded as a sample without a
  // value, and it changes nothing either.
  const auto check =
      watch.packet_check(stats ? std::optional(stats->lastPacketReceived) : std::nullopt, ports.timer->now());
  if (check.sample) lib::connection_log().record_link_sample(check.ms);
  co_await act(ports, check.step, check.ms);
}

asio::awaitable<void> reread_session(const LinkTelemetryPorts& ports, LinkWatch& watch) {
  const auto outcome = co_await ports.session();
  // These two errors end the session reads for this connection; after any other error they go on.
  // In every case the outcome still reaches wan_ip_from_server below, whose answer sets the
  // countdown.
  if (!outcome && outcome.error() == "ccd.session_not_supported") {
    log::target("zelvo_gateway_lib::wan_ip")
        ->info("[wan] server has no /api/session -- keeping the pre-connect lookup");
    watch.stop_session_checks();
  } else if (!outcome && outcome.error().starts_with("auth.session_expired")) {
    watch.stop_session_checks();
  }
  auto guard = co_await ports.wan_ip->mutex.lock();
  watch.session_read(wan_ip::wan_ip_from_server(ports.wan_ip->value, outcome));
}

asio::awaitable<void> refresh_telemetry(const LinkTelemetryPorts& ports) {
  const auto info = co_await ports.connection_info();
  if (!info || info->gw4.empty()) co_return;
  const auto latency = co_await ports.ping(info->gw4);
  std::string wan;
  {
    // The address is copied out so that this lock is released before the telemetry lock is taken;
    // the two are not held together here.
    auto guard = co_await ports.wan_ip->mutex.lock();
    wan = ports.wan_ip->value;
  }
  flow::NetworkTelemetry sample;
  if (!wan.empty()) sample.wan_ip = std::move(wan);
  sample.latency_ms = latency;
  sample.updated_at = ports.clock->now_unix_s();
  auto guard = co_await ports.telemetry->mutex.lock();
  flow::publish_telemetry(*ports.app, ports.telemetry->value, std::move(sample));
}

asio::awaitable<void> fifth_tick_work(const LinkTelemetryPorts& ports, LinkWatch& watch) {
  if (!watch.fifth_tick()) co_return;
  if (watch.session_due()) co_await reread_session(ports, watch);
  // This also runs on the tick that read the session: a countdown of 3 drops to 2 at once, then to
  // 1 and 0 on the next two fifth ticks, and the third one reads again, about 30 s later at 2 s a
  // tick.
  watch.count_down();
  co_await refresh_telemetry(ports);
}

}  // namespace

asio::awaitable<void> link_telemetry_task(LinkTelemetryPorts ports, runtime::OneshotReceiver<TelemetryStop> stop) {
  runtime::Interval ticks(kTelemetryTick, runtime::FirstTick::immediately, runtime::MissedTicks::delay, *ports.timer);
  co_await ticks.tick();  // the first tick is due at once and only starts the schedule
  LinkWatch watch;
  for (;;) {
    // The index names the winner: 0 the tick, 1 the uplink change, 2 the stop.
    auto woken = co_await (ticks.tick() || ports.watch->changed.wait() || stop.receive());
    if (woken.index() == 2) {
      log::target("zelvo_gateway_lib::vpn")->info("[network] telemetry task ended");
      co_return;
    }
    // Asked on every wake other than a stop, so a tick or notification without a tunnel clears the
    // link state and does not count towards the fifth tick.
    if (!co_await ports.connected()) {
      watch.not_connected();
      continue;
    }
    if (woken.index() == 1) {
      co_await act(ports, watch.uplink_changed(ports.watch->uplink.load(), ports.timer->now()), std::nullopt);
      continue;
    }
    // The packet check goes first, so a dead link is reported before the slower session, address
    // and ping requests.
    co_await packet_check(ports, watch);
    co_await fifth_tick_work(ports, watch);
  }
}

}  // namespace pallacor::vpn
