// IPv4 addresses in their one strict text form: four decimal numbers of 0
// to 255 joined by dots, no leading zeros, nothing before or after. Texts
// from outside that must name an address plainly (a WAN lookup answer, a
// split-DNS server) are read only this way, never with the lenient number
// forms a URL host or inet_aton would take.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pallacor::util {

// The address (first number in the top byte), or none.
std::optional<std::uint32_t> parse_dotted_ipv4(std::string_view text);

}  // namespace pallacor::util
