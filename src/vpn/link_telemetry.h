// The link-telemetry task: while a tunnel is up it watches whether packets
// still arrive and whether the machine still has an uplink, moves the VPN
// connection between connected and interrupted, records link samples, re-reads
// the WAN address from the gateway's session record and refreshes the
// latency shown on the dashboard. One task per accepted connect, ended by
// its stop channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ccd/wire_records.h"
#include "flow/telemetry.h"
#include "lib/app_handle.h"
#include "runtime/async_shared.h"
#include "net_watch/net_watch.h"
#include "runtime/asio.h"
#include "runtime/oneshot.h"
#include "runtime/timer_clock.h"
#include "util/clock.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"  // the stop channel
#include "vpn_ipc/records.h"

namespace pallacor::vpn {

inline constexpr std::chrono::seconds kTelemetryTick{2};
// Each pipe request of the task waits at most this long.
inline constexpr std::chrono::seconds kTelemetryRequestLimit{2};

// What the task reads and calls, bound by the connect sequence to the VPN
// manager, the pipe client, the session and the gateway client. Requests
// here already carry their limits.
struct LinkTelemetryPorts {
  std::function<runtime::asio::awaitable<bool>()> connected;  // the VPN manager's state is connected
  // Tell the VPN manager that packets stopped (at) or flow again (now), in
  // Unix seconds; true when that changed the connection's flow.
  std::function<runtime::asio::awaitable<bool>(std::int64_t at)> interrupted;
  std::function<runtime::asio::awaitable<bool>(std::int64_t now)> restored;
  std::function<runtime::asio::awaitable<std::optional<vpn_ipc::VpnStats>>()> stats;
  std::function<runtime::asio::awaitable<std::optional<vpn_ipc::VpnConnInfo>>()> connection_info;
  // "/api/session" through the token-refresh rule.
  std::function<runtime::asio::awaitable<Expected<ccd::Session>>()> session;
  std::function<runtime::asio::awaitable<std::optional<std::uint32_t>>(std::string)> ping;
  std::shared_ptr<runtime::AsyncShared<std::string>> wan_ip;
  std::shared_ptr<runtime::AsyncShared<flow::NetworkTelemetry>> telemetry;
  std::shared_ptr<net_watch::NetWatchState> watch;
  lib::AppHandle* app = nullptr;
  const runtime::TimerClock* timer = &runtime::system_timer_clock();
  const util::Clock* clock = &util::system_clock();
};

runtime::asio::awaitable<void> link_telemetry_task(LinkTelemetryPorts ports,
                                                   runtime::OneshotReceiver<TelemetryStop> stop);

}  // namespace pallacor::vpn
