// The WAN-address lookup against the gateway double.
#include "wan_ip/wan_ip_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gateway_double.h"
#include "lib/log_capture.h"
#include "runtime/runtime.h"

namespace pallacor::wan_ip {
namespace {

using namespace std::chrono_literals;

// Runs real lookups over TLS against a local gateway double. Each test gets its own gateway,
// runtime and log capture, so scripted answers and request counts do not carry over.
class WanIpLookupTest : public ::testing::Test {
 protected:
  WanIpLookupTest() {
    gateway_.start();
    runtime_.start();
  }
  // The runtime is stopped and joined while the gateway is still up, the reverse of the start
  // order, so the gateway goes away last.
  ~WanIpLookupTest() override {
    runtime_.stop();
    runtime_.join();
    gateway_.stop();
  }

  // Makes the double reachable under its test name: its CA is accepted in addition, and
  // connections are redirected to where it listens. Tests copy this and alter one option to
  // provoke a failure.
  http::ClientOptions trust() const {
    http::ClientOptions o;
    o.extra_ca_pem = gateway_.ca_pem();
    o.connect_to = gateway_.connect_to();
    return o;
  }

  // One start-up lookup with `stored` as the text before it; the text after.
  std::string lookup(std::string stored, http::ClientOptions options) {
    // Shared with the task, so the result can still be read here after the task has ended.
    auto text = std::make_shared<SharedWanIp>(std::move(stored));
    // Blocks until the task is done, which makes the value read below final.
    runtime_.block_on(
        wan_ip_task(peers::GatewayDouble::url("/wan-ip"), text, runtime_.blocking_executor(), std::move(options)));
    return text->value;
  }
  std::string lookup(std::string stored) { return lookup(std::move(stored), trust()); }

  // The "[wan]" lines of the lookups so far.
  std::vector<std::string> wan_lines() const {
    std::vector<std::string> lines;
    for (const auto& r : capture_.records())
      if (r.message.starts_with("[wan]")) lines.push_back(r.message);
    return lines;
  }

  peers::GatewayDouble gateway_;
  runtime::Runtime runtime_;
  // Declared last, so it is ready before the constructor body starts the gateway and is still
  // there while the destructor body stops everything.
  log::LogCapture capture_;
};

// Must equal the double's own URL for this path, since the success line expected below is built
// from it.
const std::string kUrl = "https://gateway.test/wan-ip";

// A public address replaces the text, and every other answer here empties it. The "clearing" line
// is expected just where a text was held before.
TEST_F(WanIpLookupTest, AnswerDecidesTheStoredText) {
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    std::string stored_before;
    std::string stored_after;
    std::vector<std::string> lines;
  };
  const auto text = [](std::string body) { return peers::ScriptedAnswer{200, {}, std::move(body), "text/plain"}; };
  const Case cases[] = {
      {"public address among blanks and a second entry",
       text(" \t8.8.8.8 , 10.0.0.1\r\n"),
       "1.1.1.1",
       "8.8.8.8",
       {"[wan] WAN IP from " + kUrl + ": 8.8.8.8"}},
      {"documentation address",
       text("203.0.113.7"),
       "8.8.8.8",
       "",
       {"[wan] WAN IP lookup: non-public address 203.0.113.7 (home network or tunnel)",
        "[wan] clearing stale WAN IP 8.8.8.8"}},
      {"no IPv4 address at all",
       text("2001:db8::1"),
       "",
       "",
       {"[wan] WAN IP lookup: non-public address 2001:db8::1 (home network or tunnel)"}},
      {"comma first",
       text(",8.8.8.8"),
       "8.8.8.8",
       "",
       {"[wan] WAN IP lookup failed: empty answer", "[wan] clearing stale WAN IP 8.8.8.8"}},
      {"blank answer", text(" \n"), "", "", {"[wan] WAN IP lookup failed: empty answer"}},
      {"not found",
       peers::ScriptedAnswer{404, {}, "8.8.8.8", "text/plain"},
       "8.8.8.8",
       "",
       {"[wan] WAN IP lookup failed: HTTP 404", "[wan] clearing stale WAN IP 8.8.8.8"}},
      {"redirect is not followed",
       peers::ScriptedAnswer{302, {{"Location", "/elsewhere"}}, "", "text/plain"},
       "",
       "",
       {"[wan] WAN IP lookup failed: HTTP 302"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_.enqueue("GET", "/wan-ip", c.answer);
    // The capture lives as long as the fixture, so the previous row's lines have to go before this
    // lookup.
    capture_.clear();
    EXPECT_EQ(lookup(c.stored_before), c.stored_after);
    EXPECT_EQ(wan_lines(), c.lines);
  }
  // One request per row: a retry after a failed answer would push the count above the number of
  // rows.
  EXPECT_EQ(gateway_.requests_to("/wan-ip").size(), std::size(cases));
}

// Both rows fail before an HTTP answer exists, so nothing is queued at the gateway. The held
// address is given up just as after a bad answer.
TEST_F(WanIpLookupTest, RequestFailuresClearTheText) {
  struct Case {
    const char* what;
    http::ClientOptions options;
    // Just the start is compared, because the rest is the error text of the transport.
    std::string line_start;
  };
  http::ClientOptions untrusted = trust();
  untrusted.extra_ca_pem.clear();  // the double's certificate is then refused
  http::ClientOptions closed = trust();
  closed.connect_to = {"gateway.test:443:127.0.0.1:1"};  // nobody listens there
  const Case cases[] = {
      {"unknown CA", untrusted, "[wan] WAN IP lookup failed: request failed: "},
      {"connection refused", closed, "[wan] WAN IP lookup failed: request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.clear();
    EXPECT_EQ(lookup("8.8.8.8", c.options), "");
    const auto lines = wan_lines();
    // ASSERT ends the test here on a wrong count, since the next lines index both elements.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(c.line_start)) << lines[0];
    EXPECT_EQ(lines[1], "[wan] clearing stale WAN IP 8.8.8.8");
  }
}

TEST_F(WanIpLookupTest, SlowAnswerEndsAtTheTotalLimit) {
  // The caller's limits replace whatever the trust options carried.
  peers::ScriptedAnswer slow{200, {}, "8.8.8.8", "text/plain"};
  slow.delay = 2s;
  gateway_.enqueue("GET", "/wan-ip", slow);
  http::ClientOptions generous = trust();
  generous.total_timeout = 1h;
  // Passed by reference, which is sound because block_on does not return before the lookup has
  // ended.
  SharedWanIp text{std::string("8.8.8.8")};
  // Called directly rather than through lookup(), whose task offers no way to pass limits.
  runtime_.block_on(lookup_wan_ip(runtime_.blocking_executor(), 1s, 100ms, text, kUrl, generous));
  EXPECT_EQ(text.value, "");
  ASSERT_FALSE(wan_lines().empty());
  EXPECT_TRUE(wan_lines()[0].starts_with("[wan] WAN IP lookup failed: request failed: ")) << wan_lines()[0];
}

}  // namespace
}  // namespace pallacor::wan_ip
