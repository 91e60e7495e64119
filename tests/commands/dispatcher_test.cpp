// The dispatcher: the table of names, the argument step with its errors,
// the main-thread commands, and the commands that never reject still
// answering when their work fails.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "command_world.h"
#include "commands/command_table.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "platform/window/fake/fake_window_geometry.h"

namespace pallacor::commands {
namespace {

using testing::CommandWorldTest;

TEST(CommandTable, ThirtyFiveNamesFourOnTheMainThread) {
  std::set<std::string_view> names, main_thread;
  for (const auto& row : command_table()) {
    names.insert(row.name);
    if (row.runs_on == RunsOn::MainThread) main_thread.insert(row.name);
  }
  EXPECT_EQ(names.size(), 35u);
  EXPECT_EQ(command_table().size(), 35u);
  EXPECT_EQ(main_thread,
            (std::set<std::string_view>{"get_locale", "flow_snapshot", "update_applying_shown", "window_fit"}));
  const auto* connect = find_command("vpn_connect");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->arg_keys,
            (std::vector<std::string_view>{"app", "auth", "vpn", "ccd", "brand", "wanIp", "telemetry"}));
  EXPECT_EQ(find_command("device_remove")->arg_keys, (std::vector<std::string_view>{"slug", "auth", "ccd"}));
}

using Dispatcher = CommandWorldTest;

TEST_F(Dispatcher, NamesAreExactAndUnknownOnesAreLeftToTheShell) {
  for (const char* name : {"Get_state", "get_state ", "get_Locale", "no_such_command", ""}) {
    const auto [taken, answered] = call(name);
    EXPECT_FALSE(taken) << name;
    EXPECT_FALSE(answered) << name;
  }
  const auto state = answer("get_state", R"({"slug":"ignored"})");
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.json, R"({"user":null})");
}

// The page's word that it shows the applying state ends the wait the
// install took before the flow turned to applying.
TEST_F(Dispatcher, TheApplyingStateShownEndsTheInstallsWait) {
  auto waiting = applying_shown_->expect();
  EXPECT_EQ(answer("update_applying_shown").json, "null");
  auto word = waiting.try_receive();
  ASSERT_TRUE(word);
  EXPECT_TRUE(*word);
}

TEST_F(Dispatcher, ReadOnlyCommandsAnswer) {
  const auto locale = answer("get_locale");
  EXPECT_TRUE(locale.json == "\"de\"" || locale.json == "\"en\"") << locale.json;
  EXPECT_EQ(answer("get_locale").json, locale.json);
  EXPECT_TRUE(answer("flow_snapshot").json.starts_with("{\"auth\":"));
  const auto brand = answer("get_brand");
  EXPECT_TRUE(brand.ok);
  EXPECT_TRUE(brand.json.starts_with("{\"product\":")) << brand.json;
  EXPECT_EQ(brand.json.find("machineIdKey"), std::string::npos);
  EXPECT_EQ(answer("get_version").json, "\"0.0.19\"");
}

TEST_F(Dispatcher, WindowFitArgumentErrorsNameTheKeyAndTouchNoWindow) {
  auto window = std::make_shared<testkit::FakeWindow>();
  platform::window::fake::FakeWindowGeometry geometry;
  geometry.monitor = platform::window::WorkArea{0, 0, 1920, 1080, 1.0};
  window->set_geometry(&geometry);
  app_->set_main_window(window);

  struct Case {
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {R"({"width":1.5,"height":600})", "width"},
      {R"({"width":-1,"height":600})", "width"},
      {R"({"width":"x","height":600})", "width"},
      {R"({"width":4294967296,"height":600})", "width"},
      {R"({"height":600})", "width"},
      {R"({"height":"x"})", "width"},  // width fails before height is read
      {R"({"width":448})", "height"},
      {R"({"width":448,"height":null})", "height"},
  };
  for (const auto& c : cases) {
    const auto a = answer("window_fit", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_TRUE(a.json.starts_with("\"invalid args `" + std::string(c.key) + "` for command `window_fit`"))
        << c.args << " -> " << a.json;
  }
  EXPECT_TRUE(geometry.sizes.empty());

  const auto fitted = answer("window_fit", R"({"width":4294967295,"height":0})");
  EXPECT_TRUE(fitted.ok) << fitted.json;
  EXPECT_EQ(fitted.json, "null");
  ASSERT_EQ(geometry.sizes.size(), 1u);
  EXPECT_EQ(geometry.sizes[0], (std::pair<double, double>{1024, 320}));

  geometry.size_error = "size refused";
  const auto refused = answer("window_fit", R"({"width":448,"height":600})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"size refused\"");
}

TEST_F(Dispatcher, TextArgumentsAreTakenInOrder) {
  // device_remove takes "slug" first: without it no server is asked.
  const auto a = answer("device_remove", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.json.starts_with("\"invalid args `slug` for command `device_remove`")) << a.json;
  EXPECT_TRUE(gateway_.requests().empty());
  // rdp_open: "tenant" before "file".
  EXPECT_TRUE(answer("rdp_open", R"({"file":7})").json.starts_with("\"invalid args `tenant`"));
  EXPECT_TRUE(answer("rdp_open", R"({"tenant":"acme","file":7})").json.starts_with("\"invalid args `file`"));
  EXPECT_EQ(answer("rdp_open", R"({"tenant":"acme","file":"desk1.rdp"})").json, "\"rdp.not_connected\"");
  const auto apps = answer("web_apps_list");
  EXPECT_TRUE(apps.ok);
  EXPECT_EQ(apps.json, "[]");
  EXPECT_TRUE(answer("web_app_open", R"({"id":"1"})").json.starts_with("\"invalid args `id`"));
  EXPECT_EQ(answer("web_app_open", R"({"id":1})").json, "\"web_apps.not_connected\"");
}

TEST_F(Dispatcher, CommandsThatNeverRejectResolveWhenTheirWorkFails) {
  // Nobody signed in, the VPN disconnected, the gateway gone.
  gateway_.stop();
  for (const char* name : {"get_stats", "get_ping"}) {
    const auto a = answer(name);
    EXPECT_TRUE(a.ok) << name;
    EXPECT_EQ(a.json, "null") << name;
  }
  EXPECT_TRUE(answer("vpn_crypto").ok);
  const auto cancel = answer("auth_cancel_login");
  EXPECT_TRUE(cancel.ok);
  EXPECT_TRUE(app_->payloads_named("gateway:state-change").empty()) << "nothing to cancel, nothing said";
  const auto preflight = answer("preflight_run");
  EXPECT_TRUE(preflight.ok);
  EXPECT_EQ(preflight.json, "null");
  EXPECT_TRUE(std::holds_alternative<flow::PreflightFailed>(flow::get().snapshot().preflight));
  // The failing commands pass their codes on.
  EXPECT_EQ(answer("vpn_connect").json, "\"auth.not_authenticated\"");
  EXPECT_EQ(answer("devices_list").json, "\"auth.not_authenticated\"");
  EXPECT_EQ(answer("auth_reopen_browser").json, "\"auth.login_not_pending\"");
}

TEST_F(Dispatcher, GetStateFollowsSignInAndTunnel) {
  sign_in();
  const auto signed_in = answer("get_state").json;
  EXPECT_TRUE(signed_in.starts_with(R"({"screen":"preflight","user":{"sub":)")) << signed_in;
  with_manager([](vpn::VpnManager& m) { m.set_vpn_state(vpn::VpnState::Finalizing); });
  EXPECT_TRUE(answer("get_state").json.starts_with(R"({"screen":"preflight")"));
  with_manager([](vpn::VpnManager& m) { m.set_vpn_state(vpn::VpnState::Connected); });
  EXPECT_TRUE(answer("get_state").json.starts_with(R"({"screen":"dashboard")"));
  with_manager([](vpn::VpnManager& m) { m.set_vpn_state(vpn::VpnState::Disconnected); });
}

// The shared opener is handed to every web application and workplace call;
// a call that dropped a reference it never took freed the opener under the
// window after a few calls.
TEST_F(Dispatcher, RepeatedCallsKeepTheSharedOpenersOwners) {
  auto opener = std::make_shared<platform::opener::fake::FakeUrlOpener>();
  adjust_ = [opener](CommandEnv& env) { env.opener = opener; };
  install();
  const auto owners = opener.use_count();
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(answer("web_apps_list").json, "[]");
    EXPECT_EQ(answer("web_app_open", R"({"id":0})").json, "\"web_apps.not_connected\"");
    EXPECT_EQ(answer("rdp_list").json, "\"auth.not_authenticated\"");
  }
  EXPECT_EQ(opener.use_count(), owners);
}

}  // namespace
}  // namespace pallacor::commands
