/*
 * Scans route tables as text, line by line, and adds interface names to the caller's set. The set
 * is not cleared, so both families can be collected into one, and an interface with several
 * default routes appears once.
 */
#include "platform/net_watch/linux/route_tables.h"

#include <sstream>

namespace pallacor::platform::net_watch {

void add_ipv4_default_routes(std::istream& table, std::set<std::string>& out) {
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask &&
        destination == "00000000" && mask == "00000000")
      out.insert(iface);
  }
}

void add_ipv6_default_routes(std::istream& table, std::set<std::string>& out) {
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, source_prefix, next_hop, metric, refcnt, use, flags, iface;
    if (fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> refcnt >> use >> flags >>
            iface &&
        destination == std::string(32, '0') && prefix == "00" && iface != "lo")
      out.insert(iface);
  }
}

}  // namespace pallacor::platform::net_watch
