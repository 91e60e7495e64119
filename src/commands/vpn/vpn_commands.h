// The commands that hold the tunnel: connect, disconnect, reopen a pending
// mid-session sign-in, and the dashboard's reads (counters, latency,
// ciphers). The reads never reject: every failure on their way is null.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "auth/auth_manager.h"
#include "brand/brand_config.h"
#include "ccd/ccd_client.h"
#include "commands/command_env.h"
#include "flow/telemetry.h"
#include "lib/app_handle.h"
#include "lib/connection_log.h"
#include "runtime/async_shared.h"
#include "util/expected.h"
#include "util/json.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands::vpn_commands {

using SharedWanIp = runtime::AsyncShared<std::string>;
using SharedTelemetry = runtime::AsyncShared<flow::NetworkTelemetry>;

// The connect's collaborators from the managed states, the brand and the
// environment.
vpn::ConnectDeps connect_deps(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<auth::SharedAuthManager> auth,
                              std::shared_ptr<vpn::SharedVpnManager> vpn, std::shared_ptr<ccd::CcdClient> ccd,
                              const brand::BrandConfig& brand, std::shared_ptr<SharedWanIp> wan_ip,
                              std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env);

boost::asio::awaitable<Expected<std::string>> vpn_connect(
    std::shared_ptr<lib::AppHandle> app, std::shared_ptr<auth::SharedAuthManager> auth,
    std::shared_ptr<vpn::SharedVpnManager> vpn, std::shared_ptr<ccd::CcdClient> ccd,
    std::shared_ptr<brand::BrandConfig> brand, std::shared_ptr<SharedWanIp> wan_ip,
    std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env);
boost::asio::awaitable<Expected<std::string>> vpn_disconnect(std::shared_ptr<lib::AppHandle> app,
                                                             std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                             const CommandEnv& env);
boost::asio::awaitable<Expected<std::string>> vpn_auth_reopen(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                              const CommandEnv& env);
// The service's counters, or null unless connected and answered.
boost::asio::awaitable<Expected<std::string>> get_stats(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                        const CommandEnv& env);
// {latencyMs} of one echo to the tunnel's gateway, or null.
boost::asio::awaitable<Expected<std::string>> get_ping(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                       const CommandEnv& env);
boost::asio::awaitable<Expected<std::string>> vpn_crypto(const CommandEnv& env);

// The cipher facts of the connection log's latest values: "session_crypto"
// plus clientKey, tlsCrypt and keyProtection where recorded.
util::JsonValue tunnel_crypto_facts(const lib::ConnectionLog& log);

}  // namespace pallacor::commands::vpn_commands
