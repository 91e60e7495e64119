// The commands through the dispatcher, against the real pieces: the session
// of the sign-in tests' world (signed in through the OpenID provider peer
// when a test asks), the gateway double and the VPN service double behind
// the manager. Each test gets an application of its own holding the managed
// states, and the dispatcher's environment points at it.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "commands/vpn/vpn_commands.h"
#include "connect_test_world.h"
#include "rdp/rdp_state.h"

namespace pallacor::commands::testing {

struct Answer {
  bool ok = false;
  std::string json;
};

class CommandWorldTest : public vpn::testing::ConnectWorldTest {
 protected:
  CommandWorldTest() {
    brand_->auth.vpn_group = "openvpn-global";
    brand_->vpn.mode = "backend";
    brand_->vpn.server = "vpn.zelvo.test";
    brand_->api.ccd_endpoint = peers::GatewayDouble::url("/api/ccd");
    brand_->keycloak.url = "https://id.example";
    brand_->keycloak.realm = "corp";
    brand_->product.imprint_url = "https://corp.example/imprint";
    auto& states = app_->states();
    states.manage("brand", brand_);
    states.manage("auth", world_.auth);
    states.manage("vpn", manager_);
    states.manage("ccd", std::const_pointer_cast<ccd::CcdClient>(deps().ccd));
    states.manage("wanIp", wan_ip_);
    states.manage("rdpState", rdp::RdpShared::create());
    states.manage("telemetry", telemetry_);
    install();
  }

  void install() {
    CommandEnv env = default_command_env(app_, world_.runtime.executor(), world_.runtime.blocking_executor());
    env.resource_dir = [] { return Expected<std::filesystem::path>(std::filesystem::path(PALLACOR_EXECUTABLE_DIR)); };
    env.delete_device_key = [this] { ++key_deletions_; };
    env.preflight.cache = &cache_;
    env.preflight.device_identity = [](const std::string&) {
      return Expected<machine_id::DeviceIdentity>(
          machine_id::DeviceIdentity{std::string(64, 'a'), "desk-7", "linux", "os_protected"});
    };
    env.preflight.end_session_if_revoked = [](const std::string&) {};
    auto full = deps();
    env.complete_connect = [full](vpn::ConnectDeps& d) {
      d.ccd = full.ccd;
      d.wan_trust = full.wan_trust;
      d.wan_connect_timeout = full.wan_connect_timeout;
      d.wan_total_timeout = full.wan_total_timeout;
      d.wan_ip_url = full.wan_ip_url;
      d.device_identity = full.device_identity;
      d.connection.latency_probe = full.connection.latency_probe;
      d.connection.wall_clock = full.connection.wall_clock;
      d.connection.timer_clock = full.connection.timer_clock;
    };
    if (adjust_) adjust_(env);
    applying_shown_ = env.applying_shown;
    install_dispatcher(std::move(env));
  }

  // Whether the dispatcher took the call, and its answer once there is one.
  std::pair<bool, std::optional<Answer>> call(const std::string& name, const std::string& args = "{}",
                                              std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandCall c(name, args, "main", [promise](bool ok, std::string json) {
      promise->set_value({ok, std::move(json)});
    });
    const bool taken = invoke_handler(c);
    if (!taken) return {false, std::nullopt};
    if (future.wait_for(limit) != std::future_status::ready) return {true, std::nullopt};
    return {true, future.get()};
  }

  // The answer of a call that must be taken and answered.
  Answer answer(const std::string& name, const std::string& args = "{}") {
    auto [taken, a] = call(name, args);
    EXPECT_TRUE(taken) << name;
    EXPECT_TRUE(a.has_value()) << name << " not answered";
    return a.value_or(Answer{false, "<none>"});
  }

  std::shared_ptr<testkit::RecordingApp> app_ = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<brand::BrandConfig> brand_ = std::make_shared<brand::BrandConfig>();
  PreflightAnswerCache cache_;
  int key_deletions_ = 0;
  std::function<void(CommandEnv&)> adjust_;
  // The dispatcher's word of the update's applying state shown.
  std::shared_ptr<update::ApplyingShown> applying_shown_;
};

}  // namespace pallacor::commands::testing
