// The latency probe: a real echo on loopback, and what never sends one.
#include "vpn/latency_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/icmp/fake/fake_echo.h"
#include "runtime/runtime.h"

namespace pallacor::vpn {
namespace {

// Tries to open an ICMP datagram socket, then a raw one, and closes the first that opens. Either
// kind is enough, so the real echo is skipped only where both are refused.
bool icmp_sockets_permitted() {
  for (int type : {SOCK_DGRAM, SOCK_RAW}) {
    const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

TEST(LatencyProbe, RealEchoToLoopbackGivesARoundTrip) {
  if (!icmp_sockets_permitted())
    GTEST_SKIP() << "neither ICMP datagram (ping_group_range) nor raw sockets are permitted to this process";
  runtime::Runtime runtime;
  runtime.start();
  const auto rtt = runtime.block_on(icmp_ping("127.0.0.1", platform::icmp::system_echo_backend()));
  runtime.stop();
  runtime.join();
  ASSERT_TRUE(rtt.has_value());
  EXPECT_LT(*rtt, 2000u);
}

TEST(LatencyProbe, OnlyStrictIpv4AddressesAreSentWithTheFixedPayload) {
  for (const char* text : {"gw.example", "::1", "", " 10.8.0.1", "10.8.0.1:443", "010.8.0.1", "10.8.0.1 "}) {
    // The fake would answer 5 ms, so nullopt can only come from the check of the address, and the
    // empty call list shows that the check runs before the backend is asked.
    platform::icmp::FakeEcho echo(5);
    EXPECT_EQ(icmp_echo(text, echo), std::nullopt) << text;
    EXPECT_TRUE(echo.calls().empty()) << text;
  }
  platform::icmp::FakeEcho echo(0);
  EXPECT_EQ(icmp_echo("10.8.0.1", echo), 0u) << "a local answer of 0 ms is a value";
  ASSERT_EQ(echo.calls().size(), 1u);
  // The backend gets the address as one number with the first octet on top: 10, 8, 0 and 1 are
  // 0x0A, 0x08, 0x00 and 0x01.
  EXPECT_EQ(echo.calls()[0].address, 0x0A080001u);
  EXPECT_EQ(echo.calls()[0].payload, "zelvo-ping-request");
  EXPECT_EQ(echo.calls()[0].timeout, std::chrono::milliseconds(2000));
}

TEST(LatencyProbe, NoAnswerAndImplausibleRoundTripsAreNothing) {
  platform::icmp::FakeEcho silent(std::nullopt);
  EXPECT_EQ(icmp_echo("10.8.0.1", silent), std::nullopt);
  // An answer of 2,147,483,648 ms, the smallest with the top bit set, is dropped like a missing
  // one.
  platform::icmp::FakeEcho top_bit(0x8000'0000u);
  EXPECT_EQ(icmp_echo("10.8.0.1", top_bit), std::nullopt);
}

}  // namespace
}  // namespace pallacor::vpn
