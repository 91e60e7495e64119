/*
 * Measures latency in two layers: a blocking echo that turns every failure into none, and a
 * coroutine that runs it on the blocking pool so the caller's executor stays free.
 */
#include "vpn/latency_probe.h"

#include "lib/log.h"
#include "runtime/spawn_blocking.h"
#include "util/dotted_ipv4.h"

namespace pallacor::vpn {

std::optional<std::uint32_t> icmp_echo(std::string_view address, platform::icmp::EchoBackend& backend) {
  const auto parsed = util::parse_dotted_ipv4(address);
  if (!parsed) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kPingPayload.data());
  const auto rtt = backend.echo(*parsed, {bytes, kPingPayload.size()}, kPingTimeout);
  // A reply of 35 passes as 35 ms; 0x80000001 has the top bit set and becomes none.
  if (!rtt || (*rtt & 0x8000'0000u)) return std::nullopt;
  return rtt;
}

runtime::asio::awaitable<std::optional<std::uint32_t>> icmp_ping(std::string address,
                                                                 std::shared_ptr<platform::icmp::EchoBackend> backend) {
  // The job owns the address and a share of the backend, so both outlive the switch to another
  // thread.
  auto job = [address = std::move(address), backend = std::move(backend)] { return icmp_echo(address, *backend); };
  auto result = co_await runtime::spawn_blocking(std::move(job));
  if (!result) {
    log::target("zelvo_gateway_lib::vpn")->warn("[vpn] icmp_ping: blocking job failed: {}", result.error());
    co_return std::nullopt;
  }
  // The outer result tells whether the job ran; the inner one may still be none.
  co_return *result;
}

std::function<runtime::asio::awaitable<std::optional<std::uint32_t>>(std::string address)> system_latency_probe() {
  return [backend = platform::icmp::system_echo_backend()](std::string address) {
    return icmp_ping(std::move(address), backend);
  };
}

}  // namespace pallacor::vpn
