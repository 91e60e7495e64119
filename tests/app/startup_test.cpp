#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "brand/brand_config.h"
#include "brand/brand_hosts.h"
#include "brand/load_brand.h"
#include "flow/orchestrator.h"
#include "app/headless_app.h"
#include "diagnostics/log_files.h"
#include "lib/log.h"
#include "lib/log_capture.h"
#include "platform/instance/instance_lock.h"
#include "app/startup_objects.h"
#include "rdp/rdp_state.h"
#include "runtime/timer_clock.h"
#include "vpn/vpn_manager.h"
#include "testkit/temp_dir.h"
#include "util/json.h"

namespace pallacor::app {
namespace {

using namespace std::chrono_literals;

// The compiled-in brand with one member replaced.
std::string brand_with(const std::string& section, const std::string& key, const std::string& value) {
  auto record = util::JsonRecord::parse(brand::embedded_brand_text());
  record[section][key] = value;
  return record.dump();
}

// A headless client on `brand_text` whose first event is an exit request.
// Points an environment variable elsewhere for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct TestClient {
  explicit TestClient(std::string text) : brand_text(std::move(text)) {}
  testkit::TempDir folders;
  // Per-user folders and update downloads stay in the test's folder.
  ScopedEnv data_home{"XDG_DATA_HOME", folders.path().string()};
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", folders.path().string()};
  std::string brand_text;
  HeadlessShell* shell = nullptr;
  // The exit's limits on a clock that never moves: each clean-up step ends
  // by itself (nothing runs a tunnel here), however long a busy machine
  // takes for it, and a limit that fired would show in the exit lines.
  runtime::ManualTimerClock exit_clock;

  ClientParts parts() {
    ClientParts p = headless_parts();
    p.brand_text = brand_text;
    p.file_log = false;
    p.exit_limits = {200ms, 200ms, &exit_clock};
    p.wan_ip_trust.connect_to = {"::127.0.0.1:1"};  // the WAN-address lookup stays on loopback
    p.make_shell = [this](const app_context::AppContext& context) -> std::unique_ptr<Shell> {
      auto s = std::make_unique<HeadlessShell>(context.identifier, /*handle_signals=*/false);
      shell = s.get();
      s->handle()->request_exit(3);
      return s;
    };
    return p;
  }
};

TEST(Startup, HeadlessClientRegistersInOrderAndExitsThroughTheCleanup) {
  TestClient client(std::string(brand::embedded_brand_text()));
  log::LogCapture capture;
  const int code = run_client(client.parts());

  EXPECT_EQ(code, 3);
  ASSERT_NE(client.shell, nullptr);
  const auto app = client.shell->handle();
  EXPECT_EQ(app->states().arg_names(),
            (std::vector<std::string>{"brand", "auth", "vpn", "ccd", "wanIp", "rdpState", "telemetry"}));
  EXPECT_EQ(
      client.shell->plugins(),
      (std::vector<ShellPlugin>{ShellPlugin::Opener, ShellPlugin::Dialog, ShellPlugin::SingleInstance, ShellPlugin::Log,
                                ShellPlugin::WindowState, ShellPlugin::Process, ShellPlugin::Updater}));
  EXPECT_EQ(snapshot_to_json(flow::get().snapshot()), R"({"auth":{"state":"logged_out"},"preflight":{"state":"idle"},)"
                                                      R"("vpn":{"state":"disconnected"},"update":{"state":"idle"}})");
  EXPECT_EQ(app->state<rdp::RdpShared>()->state.generation, 1u) << "reset once by the setup step";
  EXPECT_NE(app->state<vpn::SharedVpnManager>()->value.web_auth_handler(), nullptr) << "installed by the setup step";
  // Without a window there is no tray, so no tray icon is missing either.
  EXPECT_FALSE(capture.contains("tray will have no icon"));

  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.message.starts_with("[exit]") || r.message.starts_with("[vpn] VpnManager") ||
        r.message.starts_with("[app] ready"))
      lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"[vpn] VpnManager initialized (service pipe mode)",
                                             "[app] ready (headless: no window; SIGINT or SIGTERM quits)",
                                             "[exit] Cleaning up VPN before app shutdown",
                                             "[exit] Cleanup complete, exiting with code 3"}))
      << "without a service there is no lease to release and no tunnel to end";
}

TEST(Startup, LogFileTakesTheBrandsProductName) {
  TestClient client(brand_with("product", "name", "Acme Connect"));
  ClientParts parts = client.parts();
  parts.file_log = true;
  EXPECT_EQ(run_client(std::move(parts)), 3);
  log::stop_file_log();
  // Where the diagnostics bundle looks for the client's log.
  const auto logs = diagnostics::app_log_folder().value();
  ASSERT_EQ(logs.string().rfind(client.folders.path().string(), 0), 0u) << logs;
  EXPECT_TRUE(std::filesystem::is_regular_file(logs / "Acme Connect.log"));
  EXPECT_FALSE(std::filesystem::exists(logs / "Pallacor.log"));
}

// A command line that cannot start a client only looks for the user's
// running one: beside it the start ends with 0, alone with 2; either way it
// builds no shell without a window and writes nothing, not even its log.
TEST(Startup, UnusableArgumentsOnlyHandOver) {
  TestClient client(std::string(brand::embedded_brand_text()));
  const auto data_folder =
      app_context::user_folders(app_context::build_app_context(app_context::AssetProvider::embedded()).identifier)
          .data;
  for (const bool running : {false, true}) {
    std::unique_ptr<platform::instance::InstanceLock> held;
    if (running) {
      auto attempt = platform::instance::try_instance_lock(data_folder);
      ASSERT_TRUE(attempt) << attempt.error();
      held = std::move(attempt->lock);
    }
    ClientParts parts = client.parts();
    parts.single_instance = SingleInstance::headless;
    parts.file_log = true;
    parts.unusable_arguments = "pallacor: unknown argument: --no-such-switch\nusage: pallacor [--json-lines]";
    bool shell_made = false;
    parts.make_shell = [&](const app_context::AppContext&) -> std::unique_ptr<Shell> {
      shell_made = true;
      return nullptr;
    };
    EXPECT_EQ(run_client(std::move(parts)), running ? 0 : 2) << "running: " << running;
    EXPECT_FALSE(shell_made) << "running: " << running;
    if (!running) {
      EXPECT_TRUE(std::filesystem::is_empty(client.folders.path())) << "nothing written";
    }
  }
}

TEST(Startup, BrokenBrandStopsWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case's child runs this body again and ends in _Exit, so no
  // destructor of its own removes the folders it made: they go inside this
  // one (the child inherits TMPDIR), which the parent removes.
  testkit::TempDir children;
  ScopedEnv temp_folder{"TMPDIR", children.path().string()};
  struct Case {
    std::string brand_text;
    std::string message;
  };
  const Case cases[] = {
      {brand_with("api", "ccdEndpoint", "urn:gateway:api"), "brand\\.json: api\\.ccdEndpoint has no host"},
      {"{\"product\":", "embedded brand\\.json is malformed \u2014 fix brands/zelvo/brand\\.json and rebuild: "},
  };
  for (const auto& c : cases) {
    TestClient client(c.brand_text);
    EXPECT_EXIT(run_client(client.parts()), ::testing::ExitedWithCode(EXIT_FAILURE), c.message);
  }
}

TEST(Startup, ProfileEndpointOnlyForExactBackendMode) {
  brand::VpnConfig vpn;
  vpn.config_endpoint = "https://gw.example/api/config";
  for (const auto& [mode, chosen] : std::vector<std::pair<std::string, bool>>{
           {"backend", true}, {"Backend", false}, {"backend ", false}, {"static", false}}) {
    vpn.mode = mode;
    EXPECT_EQ(profile_endpoint(vpn).has_value(), chosen) << mode;
  }
}

TEST(Startup, WanAddressUrlKeepsTheBareHost) {
  auto brand = brand::load_brand_from(brand_with("api", "ccdEndpoint", "https://GW.example:8443/api/ccd?x=1"));
  ASSERT_TRUE(brand) << brand.error();
  EXPECT_EQ(wan_ip_url(brand::ccd_host(*brand)), "https://gw.example/wan-ip");
}

}  // namespace
}  // namespace pallacor::app
