// The uplink rule on Linux: an interface that is up and running, not
// loopback, not a tunnel (tun devices have no link-layer address type, and
// point-to-point links are tunnels here), carrying a default route of
// either family. Routes are read from the calling thread's own network
// namespace (/proc/thread-self), so the watcher thread sees what it watches.
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/net_watch/linux/route_tables.h"
#include "platform/net_watch/net_signals.h"

namespace pallacor::platform::net_watch {

namespace {

// Interfaces with a default route in /proc/.../route (IPv4: destination
// 00000000 and mask 00000000) or ipv6_route (destination :: with prefix 0).
// False when neither table can be read.
bool default_route_interfaces(std::set<std::string>& out) {
  bool read_any = false;
  if (std::ifstream v4("/proc/thread-self/net/route"); v4) {
    read_any = true;
    add_ipv4_default_routes(v4, out);
  }
  if (std::ifstream v6("/proc/thread-self/net/ipv6_route"); v6) {
    read_any = true;
    add_ipv6_default_routes(v6, out);
  }
  return read_any;
}

bool is_tunnel(const std::string& iface, unsigned flags) {
  if (flags & IFF_POINTOPOINT) return true;
  std::ifstream type_file("/sys/class/net/" + iface + "/type");
  int type = 0;
  // ARPHRD_NONE: tun devices. Where sysfs shows another namespace the file
  // is missing and the flags above decide alone.
  return type_file >> type && type == ARPHRD_NONE;
}

class ProcUplinkProbe final : public UplinkProbe {
 public:
  bool has_uplink() override {
    std::set<std::string> routed;
    if (!default_route_interfaces(routed)) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;
    bool found = false;
    for (const ifaddrs* a = list; a && !found; a = a->ifa_next) {
      const unsigned flags = a->ifa_flags;
      const std::string name = a->ifa_name ? a->ifa_name : "";
      if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
      if (!routed.contains(name) || is_tunnel(name, flags)) continue;
      found = true;
    }
    ::freeifaddrs(list);
    return found;
  }
};

}  // namespace

std::unique_ptr<UplinkProbe> system_uplink_probe() { return std::make_unique<ProcUplinkProbe>(); }

}  // namespace pallacor::platform::net_watch
