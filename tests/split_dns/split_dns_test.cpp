// Split DNS: what goes to the service, and what comes back.
#include "split_dns/enable_split_dns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/log_capture.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/runtime.h"
#include "testkit/temp_dir.h"
#include "vpn_service_double.h"

namespace pallacor::split_dns {
namespace {

using namespace std::chrono_literals;

// The brand's dns section is needed before anything else counts. If the answer did not come from
// the server, the routes are ignored: the last row passes three domains and still expects two
// empty texts. Otherwise the routes must name a DNS server, or there is no request.
TEST(SplitDnsRequest, FormFollowsTheBrandAndTheRoutesAnswer) {
  const web_apps::WebAppsConfig three{{}, "10.0.0.53", {"corp.example", "lab.example", "eu.corp.example"}};
  const web_apps::WebAppsConfig none{};
  struct Case {
    const char* what;
    bool present, from_server;
    web_apps::WebAppsConfig routes;
    std::optional<SplitDnsRequest> request;
  };
  const Case cases[] = {
      {"no dns section sends nothing", false, true, three, std::nullopt},
      {"three domains, two commas, no blanks", true, true, three,
       SplitDnsRequest{"10.0.0.53", "corp.example,lab.example,eu.corp.example"}},
      {"routes without dns send nothing", true, true, none, std::nullopt},
      {"not from the server: two empty texts", true, false, three, SplitDnsRequest{"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_dns_request(c.present, c.from_server, c.routes), c.request) << c.what;
}

// Runs the real client against a service double over a Unix socket in a temporary directory. The
// directory is declared first because the socket path is built from it, and so it also outlives
// the double.
class EnableSplitDnsTest : public ::testing::Test {
 protected:
  EnableSplitDnsTest() : service_((dir_.path() / "vpn.sock").string()) {
    runtime_.start();
    vpn_ipc::VpnIpcOptions options;
    options.connector =
        std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(service_.socket_path(), ::getuid());
    options.reply_timeout = 5s;
    client_.emplace(runtime_.executor(), options);
  }
  ~EnableSplitDnsTest() override {
    // The client goes first, while the runtime whose executor it was given is still running.
    client_.reset();
    runtime_.stop();
    runtime_.join();
  }

  Expected<void> enable(bool present, bool from_server) {
    // The values come in as parameters, which the coroutine frame keeps, so nothing depends on the
    // lambda object. The client is held by reference, which holds because block_on() returns only
    // after the coroutine ends.
    return runtime_.block_on([](vpn_ipc::VpnIpcClient& c, bool p, bool f) -> runtime::asio::awaitable<Expected<void>> {
      // A failed connection is returned as the result, so a test that expects success covers this
      // step too. It runs on each call, also when the client has connected before.
      if (auto opened = co_await c.connect_service_pipe(); !opened) co_return opened;
      co_return co_await enable_split_dns(c, p, f);
    }(*client_, present, from_server));
  }

  testkit::TempDir dir_;
  peers::VpnServiceDouble service_;
  runtime::Runtime runtime_;
  std::optional<vpn_ipc::VpnIpcClient> client_;
  log::LogCapture capture_;
};

TEST_F(EnableSplitDnsTest, AcceptedRequestCarriesTheServerAndDomains) {
  web_apps::set_web_apps({{}, "10.0.0.53", {"a.example", "b.example"}});
  ASSERT_TRUE(enable(true, true));
  const auto sent = service_.received_commands("enable-split-dns");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["dns"], "10.0.0.53");
  EXPECT_EQ(sent[0]["domains"], "a.example,b.example");
  EXPECT_TRUE(capture_.contains("[split_dns] Enabled via service IPC"));
  // The routes live outside the fixture, and the next test relies on finding the slot empty.
  web_apps::clear_web_apps();
}

TEST_F(EnableSplitDnsTest, RefusalWithoutATextIsUnknownAndNothingIsSentWithoutDns) {
  service_.script("enable-split-dns", peers::CommandScript().refuse());
  // With from_server false the request goes out even though no routes are set, so there is
  // something to refuse.
  const auto refused = enable(true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown");
  EXPECT_TRUE(capture_.contains("[split_dns] Enable failed: unknown"));

  capture_.clear();
  ASSERT_TRUE(enable(false, true));
  ASSERT_TRUE(enable(true, true));  // the slot is empty: no server, no domains
  EXPECT_EQ(service_.received_commands("enable-split-dns").size(), 1u);
  // Two calls but exactly one message: one of the two skips logs nothing at info level. The count
  // of 1 above is the refused request, so neither call reached the service.
  EXPECT_EQ(capture_.messages(spdlog::level::info), std::vector<std::string>{"[split_dns] No split DNS for this user"});
}

}  // namespace
}  // namespace pallacor::split_dns
