/*
 * Checks which sign-in URLs from the VPN service reach the system browser and what a refused one
 * leaves behind. Each test passes a URL to open_web_auth_url with the default brand and a
 * recording app, then compares the opened URLs, the returned code, the captured log and the
 * connection log. The connection log is shared by the whole process, so the fixture notes its
 * length beforehand and looks only at later entries.
 */
#include "vpn/web_auth_handler.h"

#include <gtest/gtest.h>

#include "brand/load_brand.h"
#include "lib/connection_log.h"
#include "lib/log_capture.h"
#include "testkit/recording_app.h"

namespace pallacor::lib {
namespace {

// The default brand: gateway API on gateway.kestrawick.at, identity
// provider on anmeldung.kestrawick.at.
struct WebAuthTest : ::testing::Test {
  brand::BrandConfig brand = brand::load_brand();
  testkit::RecordingApp app;
  log::LogCapture capture;
  std::size_t events_before = connection_log().events().size();

  // The mark is limited to the log's present length, so a log that has become shorter gives an
  // empty list and not a range beyond its end.
  std::vector<ConnectionLogEntry> new_events() const {
    auto all = connection_log().events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(events_before, all.size())), all.end()};
  }
};

// The browser gets the parsed URL, not the text received: the host in lower case, the default port
// 443 dropped and an empty path written as "/". A successful open adds no connection log event.
TEST_F(WebAuthTest, BrandHostsOpenInTheirNormalisedForm) {
  struct Case {
    const char* url;
    const char* opened;
  };
  const Case cases[] = {
      {"https://GATEWAY.Kestrawick.AT/auth?x=1", "https://gateway.kestrawick.at/auth?x=1"},
      {"https://gateway.kestrawick.at:443", "https://gateway.kestrawick.at/"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(vpn::open_web_auth_url(app, brand, c.url)) << c.url;
  }
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{cases[0].opened, cases[1].opened}));
  EXPECT_TRUE(capture.contains("[vpn] WebAuth URL received, opening in system browser"));
  EXPECT_TRUE(new_events().empty());
}

// A brand host alone is not enough: plain http and port 8443 are refused on the gateway's own
// host. The port does not appear in the messages, and a URL without a host, such as mailto, is
// shown as None.
TEST_F(WebAuthTest, OtherHostsSchemesAndPortsAreRefusedWithALogAndAConnectionLogEvent) {
  struct Case {
    const char* url;
    const char* warning;
    const char* detail;
  };
  const Case cases[] = {
      {"http://gateway.kestrawick.at/x",
       "[vpn] WebAuth URL refused (scheme http, host Some(\"gateway.kestrawick.at\")): not a brand host",
       "refused host Some(\"gateway.kestrawick.at\")"},
      {"https://gateway.kestrawick.at:8443/x",
       "[vpn] WebAuth URL refused (scheme https, host Some(\"gateway.kestrawick.at\")): not a brand host",
       "refused host Some(\"gateway.kestrawick.at\")"},
      {"https://evil.example/login",
       "[vpn] WebAuth URL refused (scheme https, host Some(\"evil.example\")): not a brand host",
       "refused host Some(\"evil.example\")"},
      {"mailto:someone@kestrawick.at", "[vpn] WebAuth URL refused (scheme mailto, host None): not a brand host",
       "refused host None"},
  };
  for (const auto& c : cases) {
    // The mark and the capture are renewed for each URL, so the exact counts below concern this
    // one refusal.
    events_before = connection_log().events().size();
    capture.clear();
    const auto r = vpn::open_web_auth_url(app, brand, c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), "vpn.web_auth_refused");
    EXPECT_EQ(capture.messages(spdlog::level::warn), std::vector<std::string>{c.warning});
    const auto events = new_events();
    ASSERT_EQ(events.size(), 1u) << c.url;
    EXPECT_EQ(events[0].kind, "web_auth");
    EXPECT_EQ(events[0].detail, c.detail);
  }
  EXPECT_TRUE(app.opened_urls().empty());
}

// The service chooses the host's length, so the messages show only its first 200 characters. Of
// the 300,000 here the ending ".example" is cut off too, and both logs carry the same short form.
TEST_F(WebAuthTest, AHugeHostIsCutInTheLogAndTheConnectionLog) {
  const std::string host(300'000, 'h');
  ASSERT_FALSE(vpn::open_web_auth_url(app, brand, "https://" + host + ".example/login"));
  const std::string shown = "Some(\"" + host.substr(0, 200) + "\")";
  EXPECT_EQ(capture.messages(spdlog::level::warn),
            std::vector<std::string>{"[vpn] WebAuth URL refused (scheme https, host " + shown + "): not a brand host"});
  const auto events = new_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail, "refused host " + shown);
}

// Without a parsed URL there is no host to report, so only the warning is written. The caller
// still gets the same code as for a foreign host.
TEST_F(WebAuthTest, TextThatIsNoUrlIsRefusedWithoutAConnectionLogEvent) {
  const auto r = vpn::open_web_auth_url(app, brand, "not a url");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vpn.web_auth_refused");
  const auto warnings = capture.messages(spdlog::level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[vpn] WebAuth URL parse failed: ")) << warnings[0];
  EXPECT_TRUE(new_events().empty());
}

// The identity provider's host passes the brand check, so the failure comes from the opener. Its
// reason is added to the code after a colon.
TEST_F(WebAuthTest, AnOpenerFailureBecomesTheBrowserOpenCode) {
  app.fail_open_url("no handler for https");
  const auto r = vpn::open_web_auth_url(app, brand, "https://anmeldung.kestrawick.at/realms/ovpn");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "auth.browser_open_failed: no handler for https");
  EXPECT_TRUE(capture.contains("[vpn] WebAuth system-browser open failed (no handler for https)"));
  // A reason made only of blanks is left out, and the code stands without the colon.
  app.fail_open_url(std::string("   "));
  EXPECT_EQ(vpn::open_web_auth_url(app, brand, "https://anmeldung.kestrawick.at/").error(), "auth.browser_open_failed");
}

}  // namespace
}  // namespace pallacor::lib
