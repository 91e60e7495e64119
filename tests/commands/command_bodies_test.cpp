// Preflight against the doubles, the device commands, and the link commands
// through the application's opener.
#include <gtest/gtest.h>

#include <fstream>

#include "command_world.h"
#include "lib/log_capture.h"

namespace pallacor::commands {
namespace {

using testing::CommandWorldTest;

// Writes one line per check in list order, with "-" for a missing detail, so a single string
// comparison covers names, order, verdicts and details.
std::string checks_text(const std::vector<flow::PreflightCheck>& checks) {
  std::string out;
  for (const auto& c : checks) out += c.name + "=" + (c.ok ? "ok" : "fail") + ":" + c.detail.value_or("-") + "\n";
  return out;
}

class Preflight : public CommandWorldTest {
 protected:
  // Runs preflight_run and returns the final state's checks.
  std::string run_checks() {
    // The command answers null even when checks fail; the verdict is in the flow snapshot, which
    // is therefore read after the command has returned.
    const auto a = answer("preflight_run");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "null");
    const auto state = flow::get().snapshot().preflight;
    if (const auto* ready = std::get_if<flow::PreflightReady>(&state)) return checks_text(ready->checks);
    // The blocker line ends without a line break, unlike the check lines. Tests that use ends_with
    // depend on this difference.
    if (const auto* failed = std::get_if<flow::PreflightFailed>(&state))
      return checks_text(failed->checks) + "blocker " + failed->blocker;
    // Reached when the run left neither a ready nor a failed state; the text then makes the
    // caller's comparison fail visibly.
    return "still running";
  }
  static peers::ScriptedAnswer preflight_answer(const std::string& json) { return {200, {}, json}; }
};

TEST_F(Preflight, NotSignedIn) {
  log::LogCapture capture;
  // Service and server pass without a sign-in, which gives the 2 of 5 in the log line. The blocker
  // repeats the detail of the first failed check, here the permission.
  EXPECT_EQ(run_checks(),
            "preflight.permission=fail:preflight.no_permission: openvpn-global\n"
            "preflight.service=ok:preflight.ready\n"
            "preflight.server=ok:preflight.reachable\n"
            "preflight.routes=fail:preflight.permission_missing\n"
            "preflight.config=fail:preflight.permission_missing\n"
            "blocker preflight.no_permission: openvpn-global");
  EXPECT_TRUE(gateway_.requests_to("/api/preflight").empty());
  EXPECT_TRUE(
      capture.contains("[preflight] 2/5 passed, failed: preflight.permission (preflight.no_permission: "
                       "openvpn-global), preflight.routes (preflight.permission_missing), preflight.config "
                       "(preflight.permission_missing)"));
}

TEST_F(Preflight, AllFineThenOutsideBackendMode) {
  sign_in();
  log::LogCapture capture;
  EXPECT_EQ(run_checks(),
            "preflight.permission=ok:preflight.group: openvpn-global\n"
            "preflight.service=ok:preflight.ready\n"
            "preflight.server=ok:preflight.reachable\n"
            "preflight.routes=ok:preflight.ready\n"
            "preflight.config=ok:preflight.available\n");
  EXPECT_TRUE(capture.contains("[preflight] 5/5 passed"));
  EXPECT_EQ(gateway_.requests_to("/api/preflight").size(), 1u);
  EXPECT_TRUE(gateway_.requests_to("/api/preflight")[0].header("X-Device").has_value());
  // Outside backend mode the config check drops out, so routes becomes the last line and the count
  // goes from 5/5 to 4/4.
  brand_->vpn.mode = "client";
  EXPECT_TRUE(run_checks().ends_with("preflight.routes=ok:preflight.ready\n"));
  EXPECT_TRUE(capture.contains("[preflight] 4/4 passed"));
}

TEST_F(Preflight, TheGatewaysVerdictWins) {
  std::vector<std::string> session_enders;
  // The hook is set before install() is called, so that the commands run with the changed
  // environment.
  adjust_ = [&](CommandEnv& env) {
    env.preflight.end_session_if_revoked = [&](const std::string& blocker) {
      // The failed state is out before the session is ended.
      EXPECT_TRUE(std::holds_alternative<flow::PreflightFailed>(flow::get().snapshot().preflight));
      session_enders.push_back(blocker);
    };
  };
  install();
  sign_in();
  gateway_.enqueue("GET", "/api/preflight",
                   preflight_answer(R"({"permission":{"ok":false,"reason":"not_in_group"},"device":{"ok":true},)"
                                    R"("config":{"ok":true},"routes":{"ok":true}})"));
  // The gateway's reason "not_in_group" is not passed on; the check reports its own code with the
  // group name.
  EXPECT_TRUE(run_checks().starts_with("preflight.permission=fail:preflight.no_permission: openvpn-global\n"));
  // A failed device check speaks for the profile.
  gateway_.enqueue("GET", "/api/preflight",
                   preflight_answer(R"({"permission":{"ok":true},"device":{"ok":false,"reason":"device_revoked"},)"
                                    R"("config":{"ok":true},"routes":{"ok":true}})"));
  // The answer calls the config fine, yet the config check fails with the device's reason, because
  // there is no separate line for the device.
  EXPECT_TRUE(run_checks().ends_with("preflight.config=fail:ccd.device_revoked\nblocker ccd.device_revoked"));
  // The callback receives the blocker of both failed runs, the missing permission as well as the
  // revoked device, once each and in order.
  EXPECT_EQ(session_enders,
            (std::vector<std::string>{"preflight.no_permission: openvpn-global", "ccd.device_revoked"}));
}

TEST_F(Preflight, RateLimitReusesOnlyTheSameUsersAnswer) {
  sign_in();
  // The failed routes verdict works as a marker: it differs from the result of a 429 with no
  // stored answer, so it shows whether a stored one was used.
  const auto no_routes = R"({"permission":{"ok":true},"device":{"ok":true},"config":{"ok":true},)"
                         R"("routes":{"ok":false,"reason":"routes_unavailable"}})";
  // Another user's answer is never used for this one.
  cache_.store("bob@corp.example", *ccd::read_record<ccd::ServerPreflight>(no_routes));
  gateway_.enqueue("GET", "/api/preflight", {429, {}, "{}"});
  // Routes is fine although the answer stored for the other user says it failed, so that answer
  // was not picked up.
  EXPECT_NE(run_checks().find("preflight.routes=ok:preflight.ready\n"), std::string::npos);

  // This successful call stores the signed-in user's own answer, which the next 429 falls back on.
  gateway_.enqueue("GET", "/api/preflight", preflight_answer(no_routes));
  EXPECT_NE(run_checks().find("preflight.routes=fail:preflight.routes_unavailable\n"), std::string::npos);
  log::LogCapture capture;
  gateway_.enqueue("GET", "/api/preflight", {429, {}, "{}"});
  EXPECT_NE(run_checks().find("preflight.routes=fail:preflight.routes_unavailable\n"), std::string::npos);
  EXPECT_TRUE(capture.contains("[preflight] /api/preflight rate-limited, keeping the last answer"));
}

TEST_F(Preflight, ServiceUnavailableAtTheGateway) {
  sign_in();
  gateway_.enqueue("GET", "/api/preflight", {503, {}, "{}"});
  // The permission stays ok, but routes and config cannot be judged without the server. Both
  // report server_offline, and the blocker names the server failure that caused it.
  EXPECT_EQ(run_checks(),
            "preflight.permission=ok:preflight.group: openvpn-global\n"
            "preflight.service=ok:preflight.ready\n"
            "preflight.server=fail:preflight.unreachable: HTTP 503\n"
            "preflight.routes=fail:preflight.server_offline\n"
            "preflight.config=fail:preflight.server_offline\n"
            "blocker preflight.unreachable: HTTP 503");
}

TEST_F(Preflight, AnExpiredTokenIsRefreshedOnce) {
  sign_in();
  gateway_.enqueue("GET", "/api/preflight", {401, {}, ""});
  EXPECT_TRUE(run_checks().ends_with("preflight.config=ok:preflight.available\n"));
  // The rejected call and one repeat make two requests. Only the first 401 was queued, so the
  // repeat gets the double's standard answer.
  EXPECT_EQ(gateway_.requests_to("/api/preflight").size(), 2u);
}

TEST_F(Preflight, ServiceUnreachable) {
  sign_in();
  // The manager and the socket path are passed as parameters, which are copied into the coroutine
  // frame; captures would stay in the lambda object and could be gone after a suspension.
  run([](std::shared_ptr<vpn::SharedVpnManager> m, std::string socket) -> boost::asio::awaitable<void> {
    vpn_ipc::VpnIpcOptions o;
    o.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket, ::getuid());
    // The manager is shared, so its value is replaced only while the coroutine mutex is held.
    auto guard = co_await m->mutex.lock();
    // The new manager points at a socket path in the test's own directory where nothing listens,
    // so the connection attempt fails.
    m->value = vpn::VpnManager(o);
  }(manager_, (dir_.path() / "nobody.sock").string()));
  const auto text = run_checks();
  EXPECT_NE(text.find("preflight.service=fail:preflight.service_unreachable\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("blocker preflight.service_unreachable")) << text;
}

using Devices = CommandWorldTest;

TEST_F(Devices, RemovingThisComputerForgetsTheDeviceKey) {
  sign_in();
  const auto list = answer("devices_list");
  EXPECT_TRUE(list.ok);
  EXPECT_TRUE(list.json.starts_with(R"({"devices":[{"slug":"d1","name":"DESKTOP-1",)")) << list.json;
  EXPECT_TRUE(list.json.ends_with(R"(],"limit":3,"allowlistActive":false})")) << list.json;

  // Slugs are compared with their case: "D1" does not match the listed "d1". The refusal comes
  // before any delete request and leaves the device key alone.
  EXPECT_EQ(answer("device_remove", R"({"slug":"D1"})").json, "\"devices.not_registered\"");
  EXPECT_TRUE(gateway_.requests_to("/api/devices/D1").empty());
  EXPECT_EQ(key_deletions_, 0);

  const auto removed = answer("device_remove", R"({"slug":"d1"})");
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.json, "true");
  EXPECT_EQ(gateway_.requests_to("/api/devices/d1").size(), 1u);
  // The key goes only together with the successful removal of this computer's own entry; the
  // refused attempt above left the counter at 0.
  EXPECT_EQ(key_deletions_, 1);

  // An answer with nothing but the list shows that a missing limit and allowlist flag are written
  // as null.
  gateway_.enqueue("GET", "/api/devices", {200, {}, R"({"devices":[]})"});
  EXPECT_EQ(answer("devices_list").json, R"({"devices":[],"limit":null,"allowlistActive":null})");
}

TEST_F(Devices, DeviceInfoReportsAnUnusableKey) {
  adjust_ = [](CommandEnv& env) {
    env.device_info = [] { return device_key::DeviceInfo{"desk-7", std::nullopt, "devices.key_unavailable: no TPM"}; };
  };
  install();
  // A key that cannot be used does not fail the whole command: the name is still reported, with a
  // null protection and the reason beside it.
  EXPECT_EQ(answer("device_info").json,
            R"({"name":"desk-7","keyProtection":null,"error":"devices.key_unavailable: no TPM"})");
}

using Links = CommandWorldTest;

TEST_F(Links, TargetsComeFromTheBrand) {
  brand_->support = brand::SupportConfig{};
  // The blanks around the address must be gone from the mailto link. The phone number keeps its
  // plus sign and digits, so "+49 (30) 123-45" becomes tel:+493012345.
  brand_->support->email = " help@corp.example ";
  brand_->support->phone = "+49 (30) 123-45";
  EXPECT_EQ(answer("open_imprint").json, "null");
  EXPECT_EQ(answer("open_privacy").json, "\"app.open_failed\"") << "a brand without a privacy URL";
  EXPECT_EQ(answer("open_account").json, "null");
  EXPECT_EQ(answer("open_support", R"({"kind":"email"})").json, "null");
  EXPECT_EQ(answer("open_support", R"({"kind":"phone"})").json, "null");
  EXPECT_EQ(answer("open_support", R"({"kind":"Portal"})").json, "\"app.open_failed\"");
  // Six commands leave four entries: the missing privacy URL and the unknown kind "Portal" are
  // refused before the opener is called.
  EXPECT_EQ(app_->opened_urls(),
            (std::vector<std::string>{"https://corp.example/imprint",
                                      "https://id.example/realms/corp/account/account-security/signing-in",
                                      "mailto:help@corp.example", "tel:+493012345"}));
  // The opener's message is appended to the code with its trailing blank trimmed.
  app_->fail_open_url("no handler ");
  EXPECT_EQ(answer("open_imprint").json, "\"app.open_failed: no handler\"");
}

TEST_F(Links, LicenceNoticesBesideTheExecutable) {
  EXPECT_EQ(answer("open_licenses").json, "null");
  ASSERT_EQ(app_->opened_urls().size(), 1u);
  const std::filesystem::path opened = app_->opened_urls()[0];
  EXPECT_EQ(opened.filename(), "THIRD-PARTY-NOTICES.txt");
  // Reads the real file the command chose, so the test also fails when the notices are not in
  // place or lack one of these libraries.
  std::ifstream in(opened);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* library : {"OpenSSL", "Boost", "nlohmann/json", "WebKitGTK", "Vue"})
    EXPECT_NE(text.find(library), std::string::npos) << library;

  // A folder of that name is no file.
  testkit::TempDir dir;
  // A directory passes a mere existence test, so this case holds only if the command asks for a
  // regular file.
  std::filesystem::create_directory(dir.path() / "THIRD-PARTY-NOTICES.txt");
  adjust_ = [&](CommandEnv& env) { env.resource_dir = [&] { return Expected<std::filesystem::path>(dir.path()); }; };
  install();
  log::LogCapture capture;
  EXPECT_EQ(answer("open_licenses").json, "\"app.open_failed: file missing\"");
  EXPECT_TRUE(capture.contains("[app] THIRD-PARTY-NOTICES.txt missing in the resource dir"));
}

}  // namespace
}  // namespace pallacor::commands
