// Picking the reply to our echo request out of what an ICMP socket receives.
#pragma once

#include <cstdint>
#include <span>

namespace pallacor::platform::icmp {

// Whether `packet`, as one receive returned it, is the echo reply with
// `sequence`. A raw socket's packets begin with the IP header, and a raw
// socket sees every echo reply on the machine, so there the identifier must
// be `id` too; a datagram socket gets the ICMP message alone, and the kernel
// owns its identifier.
bool is_our_echo_reply(std::span<const std::uint8_t> packet, bool raw, std::uint16_t id, std::uint16_t sequence);

}  // namespace pallacor::platform::icmp
