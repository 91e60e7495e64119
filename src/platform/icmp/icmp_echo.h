// One ICMP echo to an IPv4 address, with the round trip in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace pallacor::platform::icmp {

class EchoBackend {
 public:
  virtual ~EchoBackend() = default;
  // Sends one echo request carrying `payload` to `address` (first number in
  // the top byte) and waits at most `timeout` for its reply. The round trip
  // in milliseconds, or none (no socket, no reply, an error reply). Blocking.
  virtual std::optional<std::uint32_t> echo(std::uint32_t address, std::span<const std::uint8_t> payload,
                                            std::chrono::milliseconds timeout) = 0;
};

// An unprivileged ICMP datagram socket where the system allows one, else a
// raw socket where the process may open one.
std::shared_ptr<EchoBackend> system_echo_backend();

}  // namespace pallacor::platform::icmp
