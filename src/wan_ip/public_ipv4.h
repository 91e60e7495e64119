// Which addresses count as the machine's public IPv4 address: only these are
// ever shown or reported as the WAN address, so a home-network, tunnel,
// carrier-grade NAT or documentation address never passes for one.
#pragma once

#include <string_view>

namespace pallacor::wan_ip {

// True for a dotted IPv4 address in strict form (four decimal numbers 0 to
// 255, no leading zeros, blanks or anything else) outside the private,
// loopback, link-local, shared, documentation, benchmark, multicast and
// reserved blocks.
bool is_public_ipv4(std::string_view text);

}  // namespace pallacor::wan_ip
