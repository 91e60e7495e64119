// The two diagnostics commands end to end: a signed-in, connected session,
// health probes against the gateway double on loopback, probes from
// captured tool output, log files on disk, a recipient from the real
// age-keygen, and the bundle opened again with the real age -d and unzip.
#include "commands/diagnostics/diagnostics_commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "diagnostics/system_tool.h"
#include "gateway_client_fixture.h"
#include "idp_double.h"
#include "lib/log_capture.h"
#include "platform/dialog/fake/fake_save_dialog.h"
#include "platform/process/fake/fake_process_runner.h"
#include "session_test_support.h"
#include "sign_in_fixture.h"
#include "testkit/temp_dir.h"

namespace pallacor::commands::diagnostics {
namespace {

using auth::AuthManager;
using platform::dialog::SaveChoice;
using pallacor::diagnostics::testing::tool;
using platform::process::fake::FakeProcessRunner;

constexpr std::string_view kPrivateKey = "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg";
constexpr std::string_view kTlsCryptKey = "6acef03f62675b4b1bbd03e53b187727";

class DiagnosticsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(auth::testing::wait_for_session_ending());
    ASSERT_TRUE(tool("/usr/bin/age-keygen", {"-o", (dir_.path() / "key.txt").string()}).success());
    recipient_ = tool("/usr/bin/age-keygen", {"-y", (dir_.path() / "key.txt").string()}).out;
    recipient_.pop_back();
    std::filesystem::create_directories(dir_.path() / "logs");
    // A brand whose product is not the default one: the bundle must find
    // the log by the name the log writer gives it.
    dir_.write("logs/Acme Connect.log",
               "2026-12-17 [auth] [info] [auth] signed in as a***@corp.example\r\n"
               "Authorization: DPoP " +
                   token_ +
                   "\r\n"
                   "[ccd] answer {\"refresh_token\": \"rt-1\", \"note\": \"mail alice.example@corp.example\"}\r\n");
    dir_.write("logs/Acme Connect_2026-12-16_10-00-00.log", "old\n");
    dir_.write("logs/Acme Connect_2026-12-17_09-30-00.log", "previous\n");
    runner_->answer("/usr/bin/systemctl",
                    FakeProcessRunner::exited(0, "LoadState=loaded\nActiveState=active\nMainPID=812\nExecStart=\n"));
    runner_->answer("/usr/bin/journalctl", FakeProcessRunner::exited(0, "Dec 17 service started token=abc\n"));
  }

  void sign_in() {
    world_.with_session([&](AuthManager& a) {
      a = idp_.make_session(world_.runtime.blocking_executor());
      idp_.sign_in(a, {"staff"}, 10'000);
      return 0;
    });
    token_ = world_.with_session([](AuthManager& a) { return a.access_token.value_or(""); });
  }
  void sign_out() {
    world_.with_session([](AuthManager& a) {
      auth::reset_session(a);
      return 0;
    });
  }

  http::ClientOptions trust() {
    http::ClientOptions o;
    o.extra_ca_pem = idp_.server().ca_pem();
    o.connect_to = idp_.server().connect_to();
    return o;
  }

  DiagnosticsCall call() {
    DiagnosticsCall c;
    auto brand = std::make_shared<brand::BrandConfig>();
    brand->product.name = "Acme Connect";
    brand->keycloak.url = "https://gateway.test/";
    brand->keycloak.realm = "ovpn";
    brand->vpn.auth_url = "https://gateway.test/oauth2";
    brand->api.ccd_endpoint = peers::GatewayDouble::url("/api/ccd");
    brand->diag.recipient = recipient_;
    brand->diag.key_id = "support-2026";
    c.brand = brand;
    c.states.auth = world_.auth;
    c.states.vpn = vpn::vpn_manager_new();
    c.states.vpn->value.set_state(vpn::VpnState::Connected);
    c.states.wan_ip = runtime::make_async_shared<std::string>("203.0.113.7");
    c.states.telemetry = runtime::make_async_shared<flow::NetworkTelemetry>();
    c.states.rdp = rdp::RdpShared::create();
    c.ccd = std::make_shared<ccd::CcdClient>(peers::GatewayDouble::url("/api/ccd"), std::nullopt,
                                             world_.runtime.blocking_executor(), ccd::testing::test_auth_headers(),
                                             trust());
    c.session.clock = &clock_;
    c.session.jwk_thumbprint = [] { return Expected<std::string>("jkt-1"); };
    c.session.device_key = [] { return Expected<std::shared_ptr<device_key::DeviceKey>>(unexpected("no key store")); };
    c.session.tpm = [] { return device_key::TpmInfo{"none", {}, {}, {}}; };
    c.session.key_fallback = [] { return std::optional<std::string>(); };
    c.session.hostname = [] { return std::string("desk-7"); };
    c.session.snapshot = [] {
      flow::FlowSnapshot s;
      s.vpn = flow::VpnConnected{1'700'000'000, "vpn.corp.example", "10.8.0.6", std::nullopt};
      return s;
    };
    c.bundle.update_endpoint = [] { return std::optional<std::string>(); };
    auto options = pallacor::diagnostics::diagnostics_client_options();
    options.extra_ca_pem = trust().extra_ca_pem;
    options.connect_to = trust().connect_to;
    auto client = std::make_shared<const http::HttpClient>(world_.runtime.blocking_executor(), options);
    c.bundle.http_client = [client] { return client; };
    auto& s = c.bundle.sources;
    s.app_version = "0.0.19";
    s.log_folder = dir_.path() / "logs";
    s.install_log = (dir_.path() / "no-install.log").string();
    s.probes.runner = runner_;
    s.probes.os_release = dir_.write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    s.probes.hostname = [] { return std::string("desk-7"); };
    s.probes.local_ip = [] { return std::optional<std::string>("192.168.1.20"); };
    const std::string token = token_;
    s.connection_log = [token] {
      // What the session must never let out: the set-cert key, the
      // connect's profile, a token inside an event.
      util::JsonValue log = util::JsonValue::object();
      log["events"] = util::JsonValue::array(
          {util::JsonValue{{"at", "2026-12-17T09:00:00.000Z"}, {"kind", "vpn"}, {"detail", "proof " + token}}});
      log["latest"] = util::JsonValue{
          {"profile", {{"tlsCrypt", "v2"}}},
          {"set-cert",
           {{"key", "-----BEGIN PRIVATE KEY-----\n" + std::string(kPrivateKey) + "\n-----END PRIVATE KEY-----\n"},
            {"cert", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"}}},
          {"connect", {{"profile", "client\n<tls-crypt>\n" + std::string(kTlsCryptKey) + "\n</tls-crypt>\n"}}}};
      log["samples"] = util::JsonValue::array();
      return log;
    };
    c.dialog = dialog_;
    c.desktop_folder = [this] { return std::optional<std::filesystem::path>(dir_.path() / "Desktop"); };
    c.clock = &clock_;
    return c;
  }

  // Decrypts with the real age and returns the archive's path.
  std::filesystem::path open_bundle(const std::string& bundle) {
    const auto sealed = dir_.write("bundle.age", bundle);
    const auto zip = dir_.path() / "bundle.zip";
    const auto r =
        tool("/usr/bin/age", {"-d", "-i", (dir_.path() / "key.txt").string(), "-o", zip.string(), sealed.string()});
    EXPECT_TRUE(r.success()) << r.err;
    return zip;
  }

  auth::testing::SignInWorld& world_ = auth::testing::SignInWorld::get();
  auth::testing::IdpDouble idp_;
  testkit::TempDir dir_;
  util::FakeClock clock_{1'700'000'000'000};  // 2023-11-14 22:13:20 UTC
  std::shared_ptr<FakeProcessRunner> runner_ = std::make_shared<FakeProcessRunner>();
  std::shared_ptr<platform::dialog::fake::FakeSaveDialog> dialog_ =
      std::make_shared<platform::dialog::fake::FakeSaveDialog>();
  std::string recipient_;
  std::string token_ = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJub2JvZHkifQ.c2lnbmF0dXJlLWJ5dGVz";
};

TEST_F(DiagnosticsCommandsTest, SavedBundleOpensWithAgeAndHoldsNoSecret) {
  sign_in();
  const auto target = dir_.path() / "saved.age";
  dialog_->answer(SaveChoice{SaveChoice::Kind::path, target.string()});
  const auto result = world_.run(save_diagnostics_bundle(call()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, util::to_text(util::JsonValue(target.string())));

  const auto requests = dialog_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].file_name, "diagnose-20231114-221320.age");
  EXPECT_EQ(requests[0].filter_name, "Diagnostics");
  EXPECT_EQ(requests[0].extensions, std::vector<std::string>{"age"});
  EXPECT_EQ(requests[0].start_folder, dir_.path() / "Desktop");

  const auto zip = open_bundle(dir_.read("saved.age"));
  EXPECT_TRUE(tool("/usr/bin/unzip", {"-tq", zip.string()}).success());
  const auto listing = tool("/usr/bin/zipinfo", {"-1", zip.string()});
  EXPECT_EQ(listing.out,
            "app_info.json\nclient_info.json\nvpn_diag.json\nhealth_checks.json\nsession.json\n"
            "connection_log.json\nlogs/app.log\nlogs/app.prev.log\nlogs/service_events.log\n");
  std::istringstream long_listing(tool("/usr/bin/zipinfo", {zip.string()}).out);
  for (std::string line; std::getline(long_listing, line);) {
    if (line.empty() || line.front() != '-') continue;
    EXPECT_EQ(line.rfind("-rw-r--r--", 0), 0u) << line;
    EXPECT_NE(line.find(" defN 80-Jan-01 00:00 "), std::string::npos) << line;
  }
  const auto all = tool("/usr/bin/unzip", {"-p", zip.string()}).out;
  for (const std::string& secret :
       {token_, std::string("rt-1"), std::string("id-1"), std::string(kPrivateKey), std::string(kTlsCryptKey),
        std::string("alice.example@corp.example"), std::string("client\n<tls-crypt>"), std::string("PRIVATE KEY")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(all.find("a***@corp.example"), std::string::npos);

  const auto session = tool("/usr/bin/unzip", {"-p", zip.string(), "session.json"}).out;
  EXPECT_EQ(session.rfind("{\n  \"auth\": {\n", 0), 0u);
  const auto report = util::JsonValue::parse(session);
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"auth", "device", "network", "rdp", "security", "vpn", "wanIp"}));
  EXPECT_EQ(report["vpn"]["phase"], "connected");
  EXPECT_EQ(report["auth"]["authenticated"], true);
  EXPECT_EQ(report["security"]["vpnState"], "connected");
  EXPECT_EQ(report["device"]["error"], "no key store");
  EXPECT_EQ(report["device"]["tpm"], util::JsonValue::parse(R"({"version":"none"})"));
  EXPECT_EQ(tool("/usr/bin/unzip", {"-p", zip.string(), "logs/app.prev.log"}).out, "previous\n");

  const auto health = util::JsonValue::parse(tool("/usr/bin/unzip", {"-p", zip.string(), "health_checks.json"}).out);
  ASSERT_EQ(health.size(), 3u) << health.dump();
  EXPECT_EQ(health[0]["label"], "Keycloak SSO");
  EXPECT_EQ(health[1]["url"], "https://gateway.test/health");
  EXPECT_EQ(health[2]["url"], "[redacted]");  // the /oauth2/ address
  for (const auto& h : health) EXPECT_EQ(h["error"], nullptr) << h.dump();
}

TEST_F(DiagnosticsCommandsTest, SaveDialogOutcomes) {
  struct Case {
    const char* what;
    Expected<SaveChoice> choice;
    std::string result;  // the JSON result, or the error
    bool ok;
  };
  const auto url_target = dir_.path() / "via url.age";
  const Case cases[] = {
      {"cancelled", SaveChoice{}, "null", true},
      {"file URL", SaveChoice{SaveChoice::Kind::url, "file://" + (dir_.path() / "via%20url.age").string()},
       util::to_text(util::JsonValue(url_target.string())), true},
      {"other URL", SaveChoice{SaveChoice::Kind::url, "https://example.com/x.age"},
       "diag.path_invalid: URL is not a valid path", false},
      {"write failure", SaveChoice{SaveChoice::Kind::path, (dir_.path() / "missing" / "x.age").string()},
       "diag.save_failed: No such file or directory", false},
      {"dialog failure", unexpected("no display"), "diag.dialog_failed: no display", false},
  };
  for (const auto& c : cases) {
    dialog_->answer(c.choice);
    auto diag_call = call();
    diag_call.language = lib::UiLanguage::De;
    const auto r = world_.run(save_diagnostics_bundle(std::move(diag_call)));
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.what;
  }
  EXPECT_EQ(dialog_->requests().back().filter_name, "Diagnose");
  EXPECT_TRUE(std::filesystem::exists(url_target));
}

TEST_F(DiagnosticsCommandsTest, BadRecipientFailsBeforeAnyDialog) {
  recipient_ = "age1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
  const auto r = world_.run(save_diagnostics_bundle(call()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("diag.bundle_failed: support key invalid: ", 0), 0u) << r.error();
  EXPECT_TRUE(dialog_->requests().empty());
}

TEST_F(DiagnosticsCommandsTest, UploadRepeatsOnceAfterAnExpiredToken) {
  sign_in();
  auto& gateway = idp_.server();
  peers::ScriptedAnswer expired;
  expired.status = 401;
  expired.body = R"({"detail":"Signature has expired"})";
  gateway.enqueue("POST", "/api/diag", expired);
  idp_.answer_token(200, idp_.token_body({"staff"}, std::nullopt, "Bearer"));
  log::LogCapture capture;

  const auto r = world_.run(upload_diagnostics_bundle(call()));
  ASSERT_TRUE(r) << r.error();
  const auto sent = gateway.requests_to("/api/diag");
  ASSERT_EQ(sent.size(), 2u);
  const std::string diag_id = sent[0].header("X-Gateway-Diag").value_or("");
  EXPECT_TRUE(std::regex_match(diag_id, std::regex("diag-[0-9a-f]{8}")));
  EXPECT_EQ(*r, R"({"diagId":")" + diag_id + R"("})");
  EXPECT_EQ(sent[0].header("X-Gateway-Diag"), sent[1].header("X-Gateway-Diag"));
  EXPECT_EQ(sent[1].header("X-Gateway-Diag-Key"), "support-2026");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent[1].header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
  EXPECT_EQ(sent[1].dpop_error, "");
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_TRUE(tool("/usr/bin/unzip", {"-tq", open_bundle(sent[1].body).string()}).success());
  const auto info = capture.messages(spdlog::level::info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "[auth] token expired at the CCD API, refreshing"), 1);
  // The ID the screen shows, in the log too.
  const std::string uploaded =
      "[diag] bundle uploaded (" + std::to_string(sent[1].body.size()) + " bytes), diagnostics ID " + diag_id;
  EXPECT_EQ(std::count(info.begin(), info.end(), uploaded), 1);
}

TEST_F(DiagnosticsCommandsTest, UploadRefusalsAndSignedOut) {
  sign_in();
  peers::ScriptedAnswer refused;
  refused.status = 503;
  refused.body = std::string(300, 'x');
  refused.content_type = "text/plain";
  idp_.server().enqueue("POST", "/api/diag", refused);
  const auto r = world_.run(upload_diagnostics_bundle(call()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "diag.rejected: 503 Service Unavailable " + std::string(200, 'x'));

  sign_out();
  idp_.server().clear_log();
  const auto out = world_.run(upload_diagnostics_bundle(call()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "auth.not_authenticated");
  EXPECT_TRUE(idp_.server().requests_to("/api/diag").empty());
  // The bundle was made first: its health probes reached the gateway.
  EXPECT_FALSE(idp_.server().requests_to("/health").empty());
}

TEST(UploadLimit, BytesNotKibibytes) {
  EXPECT_EQ(upload_size_error(900'000), std::nullopt);
  EXPECT_EQ(upload_size_error(900'001), "diag.too_large: 878");
  EXPECT_EQ(upload_size_error(1'000'000), "diag.too_large: 976");
}

TEST(BundleFileName, UtcTimeStamp) {
  EXPECT_EQ(default_bundle_file_name(1'700'000'000'000), "diagnose-20231114-221320.age");
  EXPECT_EQ(default_bundle_file_name(0), "diagnose-19700101-000000.age");
  EXPECT_EQ(new_diag_id().value().size(), 8u);
}

}  // namespace
}  // namespace pallacor::commands::diagnostics
