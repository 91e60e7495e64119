// The background tasks of one accepted connect: the event consumer (the one
// reader of the service's events, which drives the manager and tells the
// interface which screen to show), the pipe-loss watcher, and the
// post-connect task started at every transition into connected (split DNS,
// the gateway address, the first latency and telemetry). All are detached
// and end by themselves: the first two when their channel closes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "flow/telemetry.h"
#include "lib/app_handle.h"
#include "runtime/async_shared.h"
#include "util/clock.h"
#include "vpn/vpn_manager.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

// The connected sequence waits this long for the gateway address.
inline constexpr std::chrono::seconds kConnectionInfoLimit{2};

// Round trip to an address in milliseconds, or none.
using LatencyProbe = std::function<boost::asio::awaitable<std::optional<std::uint32_t>>(std::string address)>;

using SharedWanText = runtime::AsyncShared<std::string>;
using SharedTelemetry = runtime::AsyncShared<flow::NetworkTelemetry>;

// What the connection's tasks share, handed over by the connect sequence.
struct ConnectionContext {
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<SharedVpnManager> vpn;
  std::shared_ptr<auth::SharedAuthManager> auth;
  std::shared_ptr<SharedWanText> wan_ip;
  std::shared_ptr<SharedTelemetry> telemetry;
  std::string server;  // the brand's VPN server name
  bool dns_present = false;
  bool dns_from_server = false;
  LatencyProbe latency_probe;  // none: no latency is measured
  const util::Clock* wall_clock = &util::system_clock();
  const runtime::TimerClock* timer_clock = &runtime::system_timer_clock();
};

// Feeds the events of `events` to the manager as events of connection
// `generation`.
boost::asio::awaitable<void> event_consumer_task(ConnectionContext context, vpn_ipc::EventReceiver events,
                                                 Generation generation);
boost::asio::awaitable<void> pipe_drop_task(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<SharedVpnManager> vpn,
                                            vpn_ipc::DropReceiver drops);
boost::asio::awaitable<void> post_connect_task(ConnectionContext context, vpn_ipc::VpnIpcClient client);

}  // namespace pallacor::vpn
