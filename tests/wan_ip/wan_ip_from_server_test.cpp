// The gateway's view of the WAN address decides the stored text.
#include "wan_ip/wan_ip_from_server.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"

namespace pallacor::wan_ip {
namespace {

// The function writes through its first argument and returns whether the old text was kept for
// want of a usable public address.
TEST(WanIpFromServer, AnswerKeepsOrReplacesTheText) {
  struct Case {
    const char* what;
    std::string before;
    // Holds either an error or a session. A default Session stands for an answer without an
    // address, which gets its own log line, apart from a failed request.
    Expected<ccd::Session> outcome;
    std::string after;
    bool kept;
    std::string line;  // "" for none
  };
  const Case cases[] = {
      {"request error", "8.8.8.8", unexpected("ccd.unreachable: timeout"), "8.8.8.8", true,
       "[wan] session lookup failed: ccd.unreachable: timeout -- keeping 8.8.8.8"},
      {"no session", "8.8.8.8", ccd::Session{}, "8.8.8.8", true,
       "[wan] VPN server has no session for this device yet -- keeping 8.8.8.8"},
      {"non-public", "8.8.8.8", ccd::Session{"10.8.0.2"}, "8.8.8.8", true,
       "[wan] VPN server reports the non-public address 10.8.0.2 -- keeping 8.8.8.8"},
      {"public and different", "8.8.8.8", ccd::Session{"1.1.1.1"}, "1.1.1.1", false,
       "[wan] WAN IP from the VPN server: 1.1.1.1"},
      {"equal", "8.8.8.8", ccd::Session{"8.8.8.8"}, "8.8.8.8", false, ""},
      // With no address held the line says so rather than ending short.
      {"request error, none held", "", unexpected("ccd.unreachable: timeout"), "", true,
       "[wan] session lookup failed: ccd.unreachable: timeout -- keeping no WAN address"},
      {"no session, none held", "", ccd::Session{}, "", true,
       "[wan] VPN server has no session for this device yet -- keeping no WAN address"},
      {"non-public, none held", "", ccd::Session{"127.0.0.1"}, "", true,
       "[wan] VPN server reports the non-public address 127.0.0.1 -- keeping no WAN address"},
      {"public, none held", "", ccd::Session{"1.1.1.1"}, "1.1.1.1", false, "[wan] WAN IP from the VPN server: 1.1.1.1"},
  };
  for (const auto& c : cases) {
    // A new capture per row keeps lines of earlier rows out of the comparison.
    log::LogCapture capture;
    // The table is const, so the function gets a copy it can overwrite.
    std::string text = c.before;
    EXPECT_EQ(wan_ip_from_server(text, c.outcome), c.kept) << c.what;
    EXPECT_EQ(text, c.after) << c.what;
    std::vector<std::string> lines;
    for (const auto& r : capture.records())
      if (r.message.starts_with("[wan]")) lines.push_back(r.message);
    // Comparing whole vectors also catches a surplus line. An empty expectation becomes an empty
    // vector, not a vector holding one empty string.
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.what;
  }
}

}  // namespace
}  // namespace pallacor::wan_ip
