// The whole VPN connect: the sign-in check, the WAN address, the OpenVPN
// profile, the client certificate, the routes, the service session and the
// "connect" itself; on acceptance the connection's tasks start and carry
// the tunnel on from there. Every collaborator comes in through
// ConnectDeps, so the sequence runs against doubles in tests and the
// application wires the real ones.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "brand/brand_config.h"
#include "ccd/ccd_client.h"
#include "http/http_client.h"
#include "machine_id/device_identity.h"
#include "util/expected.h"
#include "vpn/connection_tasks.h"

namespace pallacor::vpn {

// Limits of the WAN-address lookup of a connect.
inline constexpr std::chrono::milliseconds kConnectWanConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kConnectWanTotalTimeout{3000};

struct ConnectDeps {
  // What the connection's tasks share (application, manager, session, WAN
  // text, telemetry, server name, split-DNS flags, clocks).
  ConnectionContext connection;
  std::shared_ptr<const ccd::CcdClient> ccd;
  std::string vpn_mode;    // only "backend" fetches a profile and a certificate
  std::string wan_ip_url;  // "https://<gateway API host>/wan-ip"
  boost::asio::any_io_executor blocking_pool;
  http::ClientOptions wan_trust;  // tests: the gateway double's CA and mapping
  std::chrono::milliseconds wan_connect_timeout = kConnectWanConnectTimeout;
  std::chrono::milliseconds wan_total_timeout = kConnectWanTotalTimeout;
  std::function<Expected<machine_id::DeviceIdentity>()> device_identity;
  // Ends the session for a revoked device; true when it started doing so.
  std::function<bool(const std::string& code)> end_session_if_revoked;
  // Starts the link-telemetry task of connection `generation` with its stop
  // signal; none: not started.
  std::function<void(TelemetryStopReceiver stop, vpn_ipc::VpnIpcClient client, Generation generation)>
      start_link_telemetry;
};

// Fills the brand's parts of `deps`: mode, server, DNS flags, WAN URL and
// the device description from the brand's machine-identifier key.
void apply_brand(ConnectDeps& deps, const brand::BrandConfig& brand);

// Nothing on success, or the error text the command hands to the interface.
boost::asio::awaitable<Expected<void>> connect_vpn(ConnectDeps deps);

}  // namespace pallacor::vpn
