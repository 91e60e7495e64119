// The long-lived objects that start-up creates and registers as managed
// state, with the command argument name each is handed over as:
//   "brand" BrandConfig, "auth" SharedAuthManager, "vpn" SharedVpnManager,
//   "ccd" CcdClient, "wanIp" SharedWanIp, "rdpState" RdpShared,
//   "telemetry" SharedTelemetry.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_manager.h"
#include "brand/brand_config.h"
#include "ccd/ccd_client.h"
#include "flow/telemetry.h"
#include "lib/app_handle.h"
#include "runtime/async_shared.h"
#include "vpn/vpn_manager.h"
#include "app/floor_names.h"

namespace pallacor::app {

// The sign-in session behind its asynchronous lock.
using SharedAuthManager = auth::SharedAuthManager;

// The WAN address last seen (empty: none), filled by the WAN-address lookup.
using SharedWanIp = runtime::AsyncShared<std::string>;
// The last published link telemetry.
using SharedTelemetry = runtime::AsyncShared<flow::NetworkTelemetry>;

// "https://" + host + "/wan-ip".
std::string wan_ip_url(std::string_view ccd_host);

// The gateway client's VPN profile endpoint: `configEndpoint` only when the
// mode is exactly "backend" (case and blanks count).
std::optional<std::string> profile_endpoint(const brand::VpnConfig& vpn);

// `idp_trust`: test and demo only, the trust of a local identity provider.
std::shared_ptr<SharedAuthManager> make_auth_manager(const brand::BrandConfig& brand,
                                                     boost::asio::any_io_executor blocking_pool,
                                                     http::ClientOptions idp_trust = {});
// The gateway client on the brand's endpoints; a client whose HTTPS layer
// cannot be built stops the process. `trust`: test and demo only, the extra
// CA and connect-to mappings of a local gateway.
std::shared_ptr<ccd::CcdClient> make_ccd_client(const brand::BrandConfig& brand,
                                                boost::asio::any_io_executor blocking_pool,
                                                std::optional<http::ClientOptions> trust = std::nullopt);

// The registered sign-in session, looked up by its type.
std::shared_ptr<SharedAuthManager> auth_manager_state(AppHandle& app);

}  // namespace pallacor::app
