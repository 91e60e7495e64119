// Hosts of http and https URLs as the WHATWG URL Standard parses them:
// domains (internationalised names in their ASCII form through IDNA),
// IPv4 addresses in every number form the standard accepts, and bracketed
// IPv6 addresses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::util {

enum class UrlHostKind { kDomain, kIpv4, kIpv6 };

using Ipv6Pieces = std::array<std::uint16_t, 8>;

struct UrlHost {
  UrlHostKind kind = UrlHostKind::kDomain;
  // The host as a URL writes it: "gw.example", "10.0.0.1", "[::1]".
  std::string text;
  std::uint32_t ipv4 = 0;
  Ipv6Pieces ipv6{};
};

// The host part of a special URL's authority, still percent-encoded.
Expected<UrlHost> parse_url_host(std::string_view input);

// "1.2.3.4", "0x7f.1", "017700000001", "2130706433" ...; the number forms
// that the standard lets stand for an address.
Expected<std::uint32_t> parse_url_ipv4(std::string_view input);
// The text between the brackets.
Expected<Ipv6Pieces> parse_url_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
// Without brackets, the first longest run of zero pieces written as "::".
std::string serialize_ipv6(const Ipv6Pieces& address);

}  // namespace pallacor::util
