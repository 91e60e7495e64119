/*
 * Steps over the IP header of a raw packet, then compares the fields of the ICMP header behind it.
 */
#include "platform/icmp/linux/echo_reply.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <cstring>

namespace pallacor::platform::icmp {

bool is_our_echo_reply(std::span<const std::uint8_t> packet, bool raw, std::uint16_t id, std::uint16_t sequence) {
  std::size_t offset = 0;
  if (raw) {
    if (packet.size() < sizeof(iphdr)) return false;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    offset = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  }
  if (packet.size() < offset + sizeof(icmphdr)) return false;
  icmphdr answer{};
  // Copied because the header may lie unaligned in the packet.
  std::memcpy(&answer, packet.data() + offset, sizeof answer);
  if (answer.type != ICMP_ECHOREPLY || ntohs(answer.un.echo.sequence) != sequence) return false;
  return !raw || ntohs(answer.un.echo.id) == id;
}

}  // namespace pallacor::platform::icmp
