// The sign-in commands through the dispatcher: a browser sign-in with the
// OpenID provider peer, a browser that cannot be started, cancel, reopen
// and logout.
#include <gtest/gtest.h>

#include <thread>

#include "command_world.h"
#include "lib/log_capture.h"

namespace pallacor::commands {
namespace {

class SignInCommands : public testing::CommandWorldTest {
 protected:
  ~SignInCommands() override {
    app_->on_open_url({});
    if (browser_thread_.joinable()) browser_thread_.join();
  }
  std::thread browser_thread_;
};

TEST_F(SignInCommands, BrowserSignInThenLogout) {
  peers::BrowserDouble browser(peer_->ca_pem());
  app_->on_open_url(
      [&](std::string url) { browser_thread_ = std::thread([&browser, url] { browser.sign_in(url, "alice"); }); });
  log::LogCapture capture;
  const auto begun = answer("auth_begin_login", R"({"email":null})");
  ASSERT_TRUE(begun.ok) << begun.json;
  EXPECT_TRUE(begun.json.starts_with("\"https://")) << begun.json;
  EXPECT_TRUE(capture.contains("[auth] PKCE login started"));
  EXPECT_EQ(app_->payloads_named("gateway:pkce-started"),
            (std::vector<std::string>{"{\"authUrl\":" + begun.json + "}"}));
  EXPECT_EQ(app_->payloads_named("gateway:state-change"),
            (std::vector<std::string>{R"({"screen":"login","error":null})"}));
  browser_thread_.join();
  ASSERT_TRUE(
      world_.wait_for_auth([](const flow::AuthFlow& f) { return std::holds_alternative<flow::AuthAuthenticated>(f); }));
  EXPECT_TRUE(answer("get_state").json.starts_with(R"({"screen":"preflight","user":{)"));

  EXPECT_EQ(answer("logout").json, "null");
  EXPECT_TRUE(std::holds_alternative<flow::AuthLoggedOut>(flow::get().snapshot().auth));
  EXPECT_EQ(answer("get_state").json, R"({"user":null})");
}

// What a sign-in attempt that ended without tokens reports once its listener
// has stopped: in a task of its own, after the command that ended it
// answered. A cancelled attempt leaves no error; one whose browser could not
// be started keeps the browser's failure on the sign-in screen.
constexpr const char* kAttemptEnded = R"({"authPhase":null,"error":null,"screen":"login"})";
constexpr const char* kBrowserFailed =
    R"({"authPhase":null,"error":"auth.browser_open_failed: no browser","screen":"login"})";

TEST_F(SignInCommands, FailedBrowserCancelAndReopen) {
  log::LogCapture capture;
  app_->fail_open_url("no browser");
  EXPECT_EQ(answer("auth_begin_login", R"({"email":""})").json, "\"auth.browser_open_failed: no browser\"");
  EXPECT_TRUE(capture.contains("[auth] PKCE login started (hint: ***)"));
  EXPECT_TRUE(capture.contains("[auth] Failed to open system browser: no browser"));
  EXPECT_TRUE(app_->payloads_named("gateway:pkce-started").empty());
  // The abandoned attempt reports the browser's failure: the sign-in screen
  // keeps showing it instead of a sign-out.
  ASSERT_TRUE(world_.wait_for_auth([](const flow::AuthFlow& f) { return std::holds_alternative<flow::AuthError>(f); }));
  EXPECT_EQ(std::get<flow::AuthError>(flow::get().snapshot().auth).message, "auth.browser_open_failed: no browser");
  EXPECT_FALSE(capture.contains("cancelled by user"));
  EXPECT_EQ(answer("auth_reopen_browser").json, "\"auth.login_not_pending\"") << "nothing was left behind";
  // The failed attempt's own end comes before the next attempt begins: an
  // attempt still ending while the test goes on (or ends) is work the test
  // did not wait for.
  EXPECT_EQ(world_.wait_for_events("gateway:state-change", 1), (std::vector<std::string>{kBrowserFailed}));

  app_->fail_open_url(std::nullopt);
  EXPECT_TRUE(answer("auth_begin_login").ok);
  EXPECT_EQ(answer("auth_begin_login").json, "\"auth.login_in_progress\"");
  // The pending page is not on the brand's identity provider: never opened.
  const auto opened = app_->opened_urls().size();
  EXPECT_EQ(answer("auth_reopen_browser").json, "\"auth.bad_config\"");
  EXPECT_EQ(app_->opened_urls().size(), opened);
  EXPECT_TRUE(capture.contains("[auth] pending login URL refused (scheme https, host "));

  app_->clear_events();
  EXPECT_EQ(answer("auth_cancel_login").json, "null");
  EXPECT_EQ(app_->payloads_named("gateway:state-change"),
            (std::vector<std::string>{R"({"screen":"login","error":null})"}));
  EXPECT_EQ(answer("auth_reopen_browser").json, "\"auth.login_not_pending\"");
  // The cancelled attempt ends too, and reports the sign-in screen.
  EXPECT_EQ(world_.wait_for_events("gateway:state-change", 2),
            (std::vector<std::string>{kBrowserFailed, kAttemptEnded}));
}

}  // namespace
}  // namespace pallacor::commands
