// The latency shown on the dashboard: the round trip of one ICMP echo to
// the tunnel's gateway address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/icmp/icmp_echo.h"
#include "runtime/asio.h"

namespace pallacor::vpn {

inline constexpr std::string_view kPingPayload = "zelvo-ping-request";  // 18 bytes, no terminator
inline constexpr std::chrono::milliseconds kPingTimeout{2000};

// Blocking: one echo to a strict dotted IPv4 address; anything else (a host
// name, IPv6, blanks, a port) sends nothing. Round trips with the top bit
// set are not values.
std::optional<std::uint32_t> icmp_echo(std::string_view address, platform::icmp::EchoBackend& backend);

// `icmp_echo` on the blocking pool; a failed job is logged and gives none.
runtime::asio::awaitable<std::optional<std::uint32_t>> icmp_ping(std::string address,
                                                                 std::shared_ptr<platform::icmp::EchoBackend> backend);

// The dashboard's probe: `icmp_ping` over the machine's echo sockets.
std::function<runtime::asio::awaitable<std::optional<std::uint32_t>>(std::string address)> system_latency_probe();

}  // namespace pallacor::vpn
