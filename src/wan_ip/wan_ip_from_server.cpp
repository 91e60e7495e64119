#include "wan_ip/wan_ip_from_server.h"

#include "lib/log.h"
#include "wan_ip/public_ipv4.h"

namespace pallacor::wan_ip {

bool wan_ip_from_server(std::string& current, const Expected<ccd::Session>& outcome) {
  const auto logger = log::target("zelvo_gateway_lib::wan_ip");
  if (!outcome) {
    logger->warn("[wan] session lookup failed: {} -- keeping {}", outcome.error(), current);
    return true;
  }
  if (!outcome->remote_addr) {
    logger->info("[wan] VPN server has no session for this device yet -- keeping {}", current);
    return true;
  }
  const std::string& address = *outcome->remote_addr;
  if (!is_public_ipv4(address)) {
    logger->warn("[wan] VPN server reports the non-public address {} -- keeping {}", address, current);
    return true;
  }
  if (address != current) {
    logger->info("[wan] WAN IP from the VPN server: {}", address);
    current = address;
  }
  return false;
}

}  // namespace pallacor::wan_ip
