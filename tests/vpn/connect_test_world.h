// The connect against the real pieces on loopback: a session signed in
// through the OpenID provider peer with the browser double, the gateway
// double (every authorized call's DPoP proof checked), and the VPN service
// double behind the manager. The connection's clocks stay manual.
#pragma once

#include <future>
#include <thread>

#include "auth/login.h"
#include "browser_double.h"
#include "ccd/ccd_client.h"
#include "dpop/dpop_proof.h"
#include "gateway_double.h"
#include "oidc_peer.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "revocation/session_ending.h"
#include "runtime/oneshot.h"
#include "runtime/task_handle.h"
#include "vpn/connect_vpn.h"
#include "vpn_world.h"

namespace pallacor::vpn::testing {

inline constexpr std::uint32_t kProbeLatencyMs = 12;
// The error of a disconnect the service took but never confirmed.
inline constexpr std::string_view kStillDisconnecting =
    "vpn.disconnect_failed: service still in state 'disconnecting'";

class ConnectWorldTest : public VpnWorldTest {
 protected:
  static void SetUpTestSuite() { peer_ = new peers::OidcPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  ConnectWorldTest() {
    gateway_.start();
    world_.reset(peer_->base_url(), peer_->ca_pem());
    world_.app->clear_events();
  }
  ~ConnectWorldTest() override { gateway_.stop(); }

  // Signs "alice" in through the browser double.
  void sign_in() {
    platform::opener::fake::FakeUrlOpener opener;
    peers::BrowserDouble browser(peer_->ca_pem());
    std::thread browser_thread;
    opener.on_open([&](std::string url) { browser_thread = std::thread([&, url] { browser.sign_in(url, "alice"); }); });
    auto started = world_.run(auth::start_browser_sign_in(world_.auth, std::nullopt, opener));
    ASSERT_TRUE(started) << started.error();
    browser_thread.join();
    ASSERT_TRUE(world_.wait_for_auth(
        [](const flow::AuthFlow& f) { return std::holds_alternative<flow::AuthAuthenticated>(f); }));
    // The sign-in's last step, after the flow shows it signed in: the
    // preflight screen. Cleared before it came, it would count as the
    // test's own.
    const auto screens = world_.wait_for_events("gateway:state-change", 1);
    ASSERT_EQ(screens.size(), 1u);
    ASSERT_NE(screens[0].find(R"("screen":"preflight")"), std::string::npos) << screens[0];
    world_.app->clear_events();
    gateway_.clear_log();
  }

  http::ClientOptions trust() const {
    http::ClientOptions o;
    o.extra_ca_pem = gateway_.ca_pem();
    o.connect_to = gateway_.connect_to();
    return o;
  }

  ConnectDeps deps() {
    ConnectDeps d;
    d.connection.app = world_.app;
    d.connection.vpn = manager_;
    d.connection.auth = world_.auth;
    d.connection.wan_ip = wan_ip_;
    d.connection.telemetry = telemetry_;
    d.connection.server = "vpn.zelvo.test";
    d.connection.dns_present = true;
    d.connection.dns_from_server = false;
    d.connection.latency_probe = [](std::string) -> boost::asio::awaitable<std::optional<std::uint32_t>> {
      co_return kProbeLatencyMs;
    };
    d.connection.wall_clock = &wall_;
    d.connection.timer_clock = &timer_;
    auto* proofs = &world_.proofs;
    d.ccd = std::make_shared<ccd::CcdClient>(
        peers::GatewayDouble::url("/api/ccd"), peers::GatewayDouble::url("/api/config"),
        world_.runtime.blocking_executor(),
        [proofs](std::string_view method, std::string_view url, std::string_view token, std::string_view scheme) {
          return dpop::request_auth_headers(*proofs, method, url, token, scheme);
        },
        trust());
    d.vpn_mode = "backend";
    d.wan_ip_url = peers::GatewayDouble::url("/wan-ip");
    d.blocking_pool = world_.runtime.blocking_executor();
    d.wan_trust = trust();
    // A loaded test machine may need longer than the product's 3 s.
    d.wan_connect_timeout = std::chrono::seconds(20);
    d.wan_total_timeout = std::chrono::seconds(30);
    d.device_identity = [] {
      return Expected<machine_id::DeviceIdentity>(
          machine_id::DeviceIdentity{std::string(64, 'a'), "desk-7", "linux", "os_protected"});
    };
    auto app = world_.app;
    d.end_session_if_revoked = [app](const std::string& code) { return revocation::end_session_if_revoked(app, code); };
    return d;
  }

  Expected<void> connect(std::optional<ConnectDeps> d = std::nullopt) { return run(connect_vpn(d ? *d : deps())); }

  // Signs in and connects; returns once the tunnel is up and the
  // post-connect work reached the service, with the events cleared.
  void connect_up() {
    sign_in();
    auto done = connect();
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }));
    ASSERT_TRUE(eventually([&] { return !service_.received_commands("enable-split-dns").empty(); }));
    world_.app->clear_events();
  }

  // Runs `task` while moving the manual clock in 100 ms steps, each time
  // the poll of the service's state sleeps on it beside the `other_waits`
  // (the heartbeat, while a lease is held), so that time never runs ahead
  // of the polls.
  template <class T>
  T drive(boost::asio::awaitable<T> task, std::size_t other_waits = 1) {
    return drive(boost::asio::co_spawn(world_.runtime.executor(), std::move(task), boost::asio::use_future),
                 other_waits);
  }
  template <class T>
  T drive(std::future<T> result, std::size_t other_waits = 1) {
    using namespace std::chrono_literals;
    while (result.wait_for(1ms) != std::future_status::ready) {
      if (timer_.waiting() >= 1 + other_waits) timer_.advance(100ms);
    }
    return result.get();
  }

  bool heartbeat_alive() {
    return run([](std::shared_ptr<SharedVpnManager> m) -> boost::asio::awaitable<bool> {
      std::optional<vpn_ipc::VpnIpcClient> client;
      {
        auto guard = co_await m->mutex.lock();
        client.emplace(co_await m->value.ipc_client());
      }
      co_return co_await client->heartbeat_alive();
    }(manager_));
  }

  // A fact the engine's log lines gave the connection log ("cipher", "tls").
  std::optional<std::string> session_crypto(std::string_view key) const {
    const auto facts = log_.get_latest("session_crypto");
    if (!facts || !facts->is_object() || !facts->contains(std::string(key))) return std::nullopt;
    return facts->at(std::string(key)).get<std::string>();
  }

  // Holds the manager's lock from another task until released, so a test
  // can line up what waits for it.
  class HeldLock {
   public:
    explicit HeldLock(ConnectWorldTest& test) {
      auto [tx, rx] = runtime::oneshot<int>();
      release_ = std::move(tx);
      std::promise<void> taken;
      auto held = taken.get_future();
      runtime::spawn(test.world_.runtime.executor(), hold(test.manager_, std::move(rx), std::move(taken)));
      held.wait();
    }
    void release() { release_.send(0); }

   private:
    static boost::asio::awaitable<void> hold(std::shared_ptr<SharedVpnManager> m, runtime::OneshotReceiver<int> rx,
                                             std::promise<void> taken) {
      auto guard = co_await m->mutex.lock();
      taken.set_value();
      co_await rx.receive();
    }
    runtime::OneshotSender<int> release_;
  };

  std::vector<std::string> gateway_paths() const {
    std::vector<std::string> out;
    for (const auto& r : gateway_.requests()) out.push_back(r.path);
    return out;
  }

  std::vector<std::string> service_commands() const {
    std::vector<std::string> out;
    for (const auto& c : service_.received_commands()) out.push_back(c.value("cmd", ""));
    return out;
  }

  static peers::OidcPeer* peer_;
  peers::GatewayDouble gateway_;
  std::shared_ptr<SharedWanText> wan_ip_ = runtime::make_async_shared<std::string>();
  std::shared_ptr<SharedTelemetry> telemetry_ = runtime::make_async_shared<flow::NetworkTelemetry>();
};

inline peers::OidcPeer* ConnectWorldTest::peer_ = nullptr;

}  // namespace pallacor::vpn::testing
