// The gateway's view of the WAN address decides the stored text.
#include "wan_ip/wan_ip_from_server.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"

namespace pallacor::wan_ip {
namespace {

TEST(WanIpFromServer, AnswerKeepsOrReplacesTheText) {
  struct Case {
    const char* what;
    Expected<ccd::Session> outcome;
    std::string after;
    bool kept;
    std::string line;  // "" for none
  };
  const Case cases[] = {
      {"request error", unexpected("ccd.unreachable: timeout"), "8.8.8.8", true,
       "[wan] session lookup failed: ccd.unreachable: timeout -- keeping 8.8.8.8"},
      {"no session", ccd::Session{}, "8.8.8.8", true,
       "[wan] VPN server has no session for this device yet -- keeping 8.8.8.8"},
      {"non-public", ccd::Session{"10.8.0.2"}, "8.8.8.8", true,
       "[wan] VPN server reports the non-public address 10.8.0.2 -- keeping 8.8.8.8"},
      {"public and different", ccd::Session{"1.1.1.1"}, "1.1.1.1", false, "[wan] WAN IP from the VPN server: 1.1.1.1"},
      {"equal", ccd::Session{"8.8.8.8"}, "8.8.8.8", false, ""},
  };
  for (const auto& c : cases) {
    log::LogCapture capture;
    std::string text = "8.8.8.8";
    EXPECT_EQ(wan_ip_from_server(text, c.outcome), c.kept) << c.what;
    EXPECT_EQ(text, c.after) << c.what;
    std::vector<std::string> lines;
    for (const auto& r : capture.records())
      if (r.message.starts_with("[wan]")) lines.push_back(r.message);
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.what;
  }
}

}  // namespace
}  // namespace pallacor::wan_ip
