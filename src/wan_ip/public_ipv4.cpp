/*
 * Parses the text strictly, then tests the resulting number against a table of blocks that are not
 * publicly routable. Text that does not parse counts as not public. Both sides are 32-bit values
 * with the first number in the top byte, so one mask and one comparison decide each block.
 */
#include "wan_ip/public_ipv4.h"

#include <array>
#include <cstdint>
#include <optional>

#include "util/dotted_ipv4.h"

namespace pallacor::wan_ip {

namespace {

struct Block {
  std::uint32_t base;
  int prefix_bits;
};

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Each base needs zero bits below its prefix, or the masked comparison could never match it.
constexpr std::array<Block, 13> kNonPublic = {{
    {ip(0, 0, 0, 0), 8},        // "this" network
    {ip(10, 0, 0, 0), 8},       // private
    {ip(100, 64, 0, 0), 10},    // carrier-grade NAT
    {ip(127, 0, 0, 0), 8},      // loopback
    {ip(169, 254, 0, 0), 16},   // link-local
    {ip(172, 16, 0, 0), 12},    // private
    {ip(192, 0, 0, 0), 24},     // protocol assignments
    {ip(192, 0, 2, 0), 24},     // documentation
    {ip(192, 168, 0, 0), 16},   // private
    {ip(198, 18, 0, 0), 15},    // benchmarking
    {ip(198, 51, 100, 0), 24},  // documentation
    {ip(203, 0, 113, 0), 24},   // documentation
    {ip(224, 0, 0, 0), 3},      // multicast, reserved, broadcast
}};

}  // namespace

bool is_public_ipv4(std::string_view text) {
  const auto address = util::parse_dotted_ipv4(text);
  if (!address) return false;
  for (const auto& block : kNonPublic) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix_bits);
    if ((*address & mask) == block.base) return false;
  }
  return true;
}

}  // namespace pallacor::wan_ip
