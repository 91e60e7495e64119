// Binds the link-telemetry task to one accepted connect: the manager's
// state, the service pipe with the task's own request limit, the gateway's
// session record through the token-refresh rule, the latency probe and the
// process's network watcher.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

#include "ccd/ccd_client.h"
#include "net_watch/net_watch.h"
#include "vpn/connection_tasks.h"
#include "vpn/link_telemetry.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

using TelemetryStarter =
    std::function<void(TelemetryStopReceiver stop, vpn_ipc::VpnIpcClient client, Generation generation)>;

// Blocking: gives the network watcher's state (started on first use).
using NetWatchSource = std::function<std::shared_ptr<net_watch::NetWatchState>()>;

// The connect sequence's `start_link_telemetry`: each call spawns one task
// on `executor`. The watcher is fetched on the blocking pool, since its
// first start evaluates the uplink from the system's tables.
TelemetryStarter link_telemetry_starter(ConnectionContext connection, std::shared_ptr<const ccd::CcdClient> ccd,
                                        boost::asio::any_io_executor executor,
                                        NetWatchSource net_watch = net_watch::process_net_watch);

// The ports of the task of connection `generation`, as the starter binds them.
LinkTelemetryPorts link_telemetry_ports(const ConnectionContext& connection, std::shared_ptr<const ccd::CcdClient> ccd,
                                        vpn_ipc::VpnIpcClient client, std::shared_ptr<net_watch::NetWatchState> watch,
                                        Generation generation);

}  // namespace pallacor::vpn
