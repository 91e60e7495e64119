/*
 * Sorts the session outcome through three refusals in a fixed order: request error, no remote
 * address, non-public address. Each returns true with `current` untouched. The order matters,
 * since `outcome` is dereferenced only after the error test, and the address only after the test
 * that it is there.
 */
#include "wan_ip/wan_ip_from_server.h"

#include "lib/log.h"
#include "wan_ip/public_ipv4.h"

namespace pallacor::wan_ip {

namespace {

// What an answer with nothing usable leaves in place, for the log line.
std::string kept(const std::string& current) { return current.empty() ? "no WAN address" : current; }

}  // namespace

bool wan_ip_from_server(std::string& current, const Expected<ccd::Session>& outcome) {
  const auto logger = log::target("zelvo_gateway_lib::wan_ip");
  if (!outcome) {
    logger->warn("[wan] session lookup failed: {} -- keeping {}", outcome.error(), kept(current));
    return true;
  }
  if (!outcome->remote_addr) {
    logger->info("[wan] VPN server has no session for this device yet -- keeping {}", kept(current));
    return true;
  }
  const std::string& address = *outcome->remote_addr;
  if (!is_public_ipv4(address)) {
    logger->warn("[wan] VPN server reports the non-public address {} -- keeping {}", address, kept(current));
    return true;
  }
  // A repeated address is neither logged nor written again, yet the result is still false because
  // the answer was usable.
  if (address != current) {
    logger->info("[wan] WAN IP from the VPN server: {}", address);
    current = address;
  }
  return false;
}

}  // namespace pallacor::wan_ip
