// The web application commands: shown only while connected, opened by id
// with the stored url, logged by id only.
#include "commands/web_apps/web_apps_commands.h"

#include <gtest/gtest.h>

#include "flow/orchestrator.h"
#include "lib/log_capture.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "runtime/runtime.h"
#include "testkit/recording_app.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::commands::web_apps {
namespace {

using pallacor::web_apps::WebApp;
using pallacor::web_apps::WebAppsConfig;

// The list of applications is process-wide, so the constructor sets it and the destructor clears
// it around every test. The connection state is not shared: each command gets a new manager
// already put into the state the test asks for.
class WebAppsCommandsTest : public ::testing::Test {
 protected:
  WebAppsCommandsTest() {
    // The manager's state is shown as the VPN flow: the process-wide flows
    // must be there (the first initialisation in the process wins).
    flow::init(std::make_unique<flow::FlowOrchestrator>(std::make_shared<testkit::RecordingApp>()));
    rt_.start();
    // The first entry has capitals, a path and a query in its url but a lower-case host, so a test
    // can tell the stored url from one rebuilt from the host.
    pallacor::web_apps::set_web_apps(
        WebAppsConfig{{WebApp{0, "Wiki", "https://WIKI.corp.example/Start?x=1", "wiki.corp.example"},
                       WebApp{1, "Tickets", "https://tickets.corp.example:8443/", "tickets.corp.example"},
                       WebApp{2, "HR", "https://hr.corp.example/", "hr.corp.example"}},
                      "",
                      {}});
  }
  ~WebAppsCommandsTest() override { pallacor::web_apps::clear_web_apps(); }

  // The state is set directly on the manager, without any tunnel, which is enough because these
  // commands only look at the state.
  WebAppsCall call(vpn::VpnState state) {
    WebAppsCall c{vpn::vpn_manager_new(), opener_};
    c.vpn->value.set_state(state);
    return c;
  }
  Expected<std::string> list(vpn::VpnState state) { return rt_.block_on(web_apps_list(call(state))); }
  Expected<std::string> open(std::uint32_t id, vpn::VpnState state = vpn::VpnState::Connected) {
    return rt_.block_on(web_app_open(call(state), id));
  }

  runtime::Runtime rt_;
  std::shared_ptr<platform::opener::fake::FakeUrlOpener> opener_ =
      std::make_shared<platform::opener::fake::FakeUrlOpener>();
};

TEST_F(WebAppsCommandsTest, HiddenUnlessConnectedAndTheConnectionComesFirst) {
  // Every state but Connected hides the list, including Reconnecting, where a tunnel existed a
  // moment ago. Hiding is an empty list and not an error, while opening does fail.
  for (auto s : {vpn::VpnState::Disconnected, vpn::VpnState::Connecting, vpn::VpnState::AuthPending,
                 vpn::VpnState::Finalizing, vpn::VpnState::Reconnecting, vpn::VpnState::Error}) {
    EXPECT_EQ(list(s).value_or("failed"), "[]");
    EXPECT_EQ(open(0, s).error(), "web_apps.not_connected");
    EXPECT_EQ(open(99, s).error(), "web_apps.not_connected") << "the connection is checked before the id";
  }
  EXPECT_TRUE(opener_->opened().empty());
  // The answer has only id, name and host; the url is left out, since opening goes by id.
  EXPECT_EQ(list(vpn::VpnState::Connected).value_or("failed"),
            R"([{"id":0,"name":"Wiki","host":"wiki.corp.example"},)"
            R"({"id":1,"name":"Tickets","host":"tickets.corp.example"},)"
            R"({"id":2,"name":"HR","host":"hr.corp.example"}])");
}

TEST_F(WebAppsCommandsTest, OpensTheStoredUrlAndLogsOnlyTheId) {
  log::LogCapture capture;
  for (std::uint32_t id : {0u, 1u, 2u}) EXPECT_EQ(open(id).value_or("failed"), "null");
  // The ids end at 2, so 3 is the first unknown one. It reaches neither the opener nor the log, as
  // the lists of three below show.
  EXPECT_EQ(open(3).error(), "web_apps.unknown");
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"https://WIKI.corp.example/Start?x=1", "https://tickets.corp.example:8443/",
                                      "https://hr.corp.example/"}));
  std::vector<std::string> lines;
  // The log is filtered by target because other parts may write in the meantime; the two checks
  // for the host and the name further down search everything captured.
  for (const auto& r : capture.records())
    if (r.target == "zelvo_gateway_lib::web_apps") lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"[web-apps] opening web app 0", "[web-apps] opening web app 1",
                                             "[web-apps] opening web app 2"}));
  EXPECT_FALSE(capture.contains("corp.example"));
  EXPECT_FALSE(capture.contains("Wiki"));

  // The opener's reason is trimmed before it goes behind the code. If nothing remains, as with the
  // single space below, the colon is dropped too.
  opener_->fail_with("  no browser \n");
  EXPECT_EQ(open(0).error(), "web_apps.open_failed: no browser");
  opener_->fail_with(" ");
  EXPECT_EQ(open(0).error(), "web_apps.open_failed");

  // While connected, a cleared list answers like an empty one, and an id that worked before
  // becomes unknown.
  pallacor::web_apps::clear_web_apps();
  EXPECT_EQ(list(vpn::VpnState::Connected).value_or("failed"), "[]");
  EXPECT_EQ(open(0).error(), "web_apps.unknown");
}

}  // namespace
}  // namespace pallacor::commands::web_apps
