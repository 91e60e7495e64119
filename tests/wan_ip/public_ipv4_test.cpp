/*
 * Runs is_public_ipv4 over a table of texts, most of them picked next to the edges of reserved
 * IPv4 blocks and the rest not plain dotted quads, and compares each verdict with the expected
 * one.
 */
#include "wan_ip/public_ipv4.h"

#include <gtest/gtest.h>

namespace pallacor::wan_ip {
namespace {

TEST(PublicIpv4, BlockEdgesAndStrictForm) {
  struct Case {
    const char* text;
    bool is_public;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"1.0.0.0", true},
      {"0.255.255.255", false},
      {"9.255.255.255", true},
      {"10.0.0.1", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"127.0.0.1", false},
      {"169.254.10.1", false},
      {"169.255.0.1", true},
      {"172.15.255.255", true},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.0.0.9", false},
      {"192.0.1.1", true},
      {"192.0.2.1", false},
      {"192.168.1.1", false},
      {"192.169.0.1", true},
      {"198.17.255.255", true},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"198.51.100.1", false},
      {"203.0.113.7", false},
      {"203.0.114.1", true},
      {"223.255.255.255", true},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      // Not an IPv4 address in strict form.
      {"010.1.1.1", false},
      {"8.8.8.08", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"1.2.3.1000", false},
      {" 8.8.8.8", false},
      {"8.8.8.8 ", false},
      {"8..8.8", false},
      {"+8.8.8.8", false},
      {"", false},
      {"::1", false},
      {"2001:4860::8888", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(is_public_ipv4(c.text), c.is_public) << c.text;
}

}  // namespace
}  // namespace pallacor::wan_ip
