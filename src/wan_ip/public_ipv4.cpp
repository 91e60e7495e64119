#include "wan_ip/public_ipv4.h"

#include <array>
#include <cstdint>
#include <optional>

namespace pallacor::wan_ip {

namespace {

std::optional<std::uint32_t> parse_strict_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    if (digits > 1 && text[start] == '0') return std::nullopt;  // 010 is no decimal number here
    address = (address << 8) | value;
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

struct Block {
  std::uint32_t base;
  int prefix_bits;
};

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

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
  const auto address = parse_strict_ipv4(text);
  if (!address) return false;
  for (const auto& block : kNonPublic) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix_bits);
    if ((*address & mask) == block.base) return false;
  }
  return true;
}

}  // namespace pallacor::wan_ip
