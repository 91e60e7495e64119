// The kernel's route tables as /proc shows them (net/route, net/ipv6_route):
// which interfaces carry a default route.
#pragma once

#include <istream>
#include <set>
#include <string>

namespace pallacor::platform::net_watch {

// Adds the interfaces of the IPv4 table's default routes (destination
// 00000000 and mask 00000000); the table's first line is its header.
void add_ipv4_default_routes(std::istream& table, std::set<std::string>& out);

// Adds the interfaces of the IPv6 table's default routes (destination ::
// with prefix length 0), loopback left out.
void add_ipv6_default_routes(std::istream& table, std::set<std::string>& out);

}  // namespace pallacor::platform::net_watch
