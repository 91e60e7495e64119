// What the network probes read from the system: an ICMP socket's packets
// (the latency probe's echo replies) and the kernel's route tables (the
// uplink rule's default routes). The first byte picks the reader and, for
// packets, the socket kind; the rest is the input. Nothing may crash; a
// packet taken as our reply is an echo reply with our sequence (and, on a
// raw socket, our identifier); an interface taken has a default route line.
#include <netinet/ip_icmp.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/icmp/linux/echo_reply.h"
#include "platform/net_watch/linux/route_tables.h"

using pallacor::platform::icmp::is_our_echo_reply;
namespace net_watch = pallacor::platform::net_watch;

namespace {

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSequence = 7;

void check_packet(std::span<const std::uint8_t> packet, bool raw) {
  if (!is_our_echo_reply(packet, raw, kId, kSequence)) return;
  const std::size_t offset = raw ? static_cast<std::size_t>(packet[0] & 0x0f) * 4 : 0;
  if (packet.size() < offset + sizeof(icmphdr)) __builtin_trap();
  const std::uint8_t* message = packet.data() + offset;
  if (message[0] != ICMP_ECHOREPLY || (message[6] << 8 | message[7]) != kSequence) __builtin_trap();
  if (raw && (message[4] << 8 | message[5]) != kId) __builtin_trap();
}

void check_routes(std::string_view table, bool v6) {
  std::istringstream in{std::string(table)};
  std::set<std::string> routed;
  if (v6)
    net_watch::add_ipv6_default_routes(in, routed);
  else
    net_watch::add_ipv4_default_routes(in, routed);
  for (const auto& iface : routed) {
    if (iface.empty() || table.find(iface) == std::string_view::npos || (v6 && iface == "lo")) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0:
      check_packet(rest, false);
      break;
    case 1:
      check_packet(rest, true);
      break;
    case 2:
      check_routes(text, false);
      break;
    default:
      check_routes(text, true);
      break;
  }
  return 0;
}
