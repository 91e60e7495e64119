// Split DNS: once the tunnel is up, the VPN service is told which DNS
// server resolves which of the company's domains.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "util/expected.h"
#include "vpn_ipc/vpn_ipc_client.h"

namespace pallacor::vpn {

// Without a DNS section (`dns_present` false) nothing is sent. With
// `dns_from_server` the server and domains of the last routes answer go out
// (nothing when it named none); otherwise two empty texts. The failure text
// is the service's error, or "unknown".
boost::asio::awaitable<Expected<void>> enable_split_dns(vpn_ipc::VpnIpcClient client, bool dns_present,
                                                        bool dns_from_server);

}  // namespace pallacor::vpn
