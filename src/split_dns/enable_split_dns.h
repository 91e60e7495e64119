// Split DNS: once the tunnel is up the VPN service is told which DNS server
// resolves the company's domains, so that only those names go to it.
#pragma once

#include <optional>
#include <string>

#include "runtime/asio.h"
#include "util/expected.h"
#include "vpn_ipc/vpn_ipc_client.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::split_dns {

// The parameters of "enable-split-dns".
struct SplitDnsRequest {
  std::string dns;
  std::string domains;  // joined with "," and nothing else
  friend bool operator==(const SplitDnsRequest&, const SplitDnsRequest&) = default;
};

// What to send, if anything. `dns_present`: the brand has a "dns" section;
// `dns_from_server`: its "fromServer" flag. With the flag set the server and
// domains come from the last routes answer (`routes`), and nothing is sent
// when it named no server or no domains; without it, two empty texts go.
std::optional<SplitDnsRequest> split_dns_request(bool dns_present, bool dns_from_server,
                                                 const web_apps::WebAppsConfig& routes);

// Sends the request through the service pipe; success when there was nothing
// to send or the service accepted it, else the service's error ("unknown"
// when it gave none). Never retries: the next connect tries again.
runtime::asio::awaitable<Expected<void>> enable_split_dns(vpn_ipc::VpnIpcClient& client, bool dns_present,
                                                          bool dns_from_server);

}  // namespace pallacor::split_dns
