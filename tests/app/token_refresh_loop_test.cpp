// The background refresh loop: when it refreshes, and what it does when the
// refreshed user has lost the VPN group.
#include <gtest/gtest.h>

#include <chrono>

#include "auth/idp_double.h"
#include "flow/orchestrator.h"
#include "lib/log_capture.h"
#include "app/token_refresh_loop.h"
#include "runtime/runtime.h"
#include "runtime/task_handle.h"
#include "runtime/timer_clock.h"
#include "testkit/recording_app.h"
#include "vpn/vpn_manager.h"

namespace pallacor::app {
namespace {

using auth::testing::IdpDouble;

// One per process: the flows are process-wide.
struct World {
  runtime::Runtime runtime;
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<auth::SharedAuthManager> session = std::make_shared<auth::SharedAuthManager>();

  World() {
    runtime.start();
    // The orchestrator is built on the recording app, so state changes made through flow::get()
    // end up as events that state_changes() can read back.
    flow::init(std::make_unique<flow::FlowOrchestrator>(app));
    app->states().manage<auth::SharedAuthManager>("auth", session);
    // start_loop() fetches this manager back with app->state<vpn::SharedVpnManager>(), so it has
    // to be registered before a test starts the loop.
    app->states().manage<vpn::SharedVpnManager>("vpn", vpn::vpn_manager_new());
  }
  static World& get() {
    // Created on the first call and never deleted, so the runtime, the app and the session outlive
    // each test and no destructor of theirs runs at process exit.
    static World* world = new World();
    return *world;
  }
};

constexpr const char* kVpnGroup = "openvpn-global";

class TokenRefreshLoopTest : public ::testing::Test {
 protected:
  // Brings session and flows to "signed in with these groups, access token good for left_ms more";
  // a negative left_ms gives a token that has already expired. Call it before cycle() or
  // start_loop().
  void sign_in(std::vector<std::string> groups, std::int64_t left_ms) {
    auto& s = *world_.session;
    // The lambda captures nothing and gets everything as parameters, because a coroutine keeps its
    // parameters in its own frame but reaches captures through the lambda object. The references
    // stay valid since block_on returns after the coroutine has ended.
    world_.runtime.block_on([](auth::SharedAuthManager& session, IdpDouble& idp, std::vector<std::string> granted,
                               std::int64_t left, boost::asio::any_io_executor pool) -> boost::asio::awaitable<void> {
      auto guard = co_await session.mutex.lock();
      // Replaces the whole manager value under its lock, so tokens and the failure count of an
      // earlier case or test do not carry over.
      session.value = idp.make_session(pool);
      idp.sign_in(session.value, std::move(granted), left);
    }(s, idp_, std::move(groups), left_ms, world_.runtime.blocking_executor()));
    auto& flows = flow::get();
    // The flows outlive each test, so the walk to the signed-in state starts from logged out,
    // whatever state was left behind.
    flows.set_auth(flow::AuthLoggedOut{});
    flows.set_auth(flow::AuthAuthenticating{"https://idp.test/auth", 1});
    flows.set_auth(flow::AuthAuthenticated{"a***@corp.example", std::nullopt, 1});
    // Drops the events that the sign-in itself caused; state_changes() then shows just what the
    // refresh did.
    world_.app->clear_events();
  }
  void cycle(Expected<void> disconnect_result = {}) {
    // This coroutine does use captures, which works because the local lambda lives until block_on
    // below has returned.
    auto disconnect = [this, disconnect_result]() -> boost::asio::awaitable<Expected<void>> {
      ++disconnects_;
      co_return disconnect_result;
    };
    world_.runtime.block_on(token_refresh_cycle(*world_.app, *world_.session, kVpnGroup, disconnect));
  }
  std::vector<std::string> state_changes() { return world_.app->payloads_named("gateway:state-change"); }
  // Counts from the start of the test, as each test has its own IdpDouble. Tests with several
  // cases compare the count before and after.
  std::size_t token_requests() { return idp_.server().requests_to(auth::testing::kDoubleTokenPath).size(); }
  // Reads from the session under its mutex, since a running loop may be changing it. It takes a
  // plain function pointer, so callers write +[] to convert their lambda; without the plus sign T
  // could not be deduced.
  template <class T>
  T on_session(T (*read)(const auth::AuthManager&)) {
    return world_.runtime.block_on(
        [](auth::SharedAuthManager& s, T (*reader)(const auth::AuthManager&)) -> boost::asio::awaitable<T> {
          auto guard = co_await s.mutex.lock();
          co_return reader(s.value);
        }(*world_.session, read));
  }

  // The loop keeps using the clock that options.clock points to, and the tests keep that clock on
  // their own stack, so they call stop_loop() before it goes out of scope.
  runtime::TaskHandle start_loop(RefreshLoopOptions options) {
    return runtime::spawn(world_.runtime.executor(),
                          token_refresh_loop(world_.app, world_.session, world_.app->state<vpn::SharedVpnManager>(),
                                             kVpnGroup, std::move(options)));
  }
  // Aborts the loop and waits until it has ended, so no check of it runs on
  // into the next test.
  void stop_loop(const runtime::TaskHandle& task) {
    task.abort();
    world_.runtime.block_on(task.join());
  }

  World& world_ = World::get();
  IdpDouble idp_;
  int disconnects_ = 0;
};

// The groups text is spliced in as it stands and must be a complete JSON array such as ["staff"].
// The result is compared as text, so member order and spacing count.
std::string user_json(const std::string& groups) {
  return R"({"sub":"a1b2c3d4","name":"Alice Example","email":"alice.example@corp.example","groups":)" + groups +
         R"(,"rdpservers":[],"sshservers":[]})";
}

TEST_F(TokenRefreshLoopTest, LostVpnGroupDisconnectsAndTellsTheInterface) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool disconnect_fails;
    int disconnects;
    std::string change;
  };
  const std::string revoked_with = R"({"screen":"preflight","user":)";
  const std::string revoked_tail = R"(,"error":"auth.vpn_permission_revoked"})";
  // A disconnect is due when the exact group name was there before and is missing afterwards.
  // "OpenVPN-Global" differs in case and so counts as lost, while a user who had just "staff"
  // loses nothing. A failed disconnect still leads to the same change for the interface.
  const Case cases[] = {
      {{kVpnGroup, "staff"}, {"staff"}, false, 1, revoked_with + user_json(R"(["staff"])") + revoked_tail},
      {{kVpnGroup}, {"OpenVPN-Global"}, false, 1, revoked_with + user_json(R"(["OpenVPN-Global"])") + revoked_tail},
      {{kVpnGroup}, {}, true, 1, revoked_with + user_json("[]") + revoked_tail},
      {{kVpnGroup}, {kVpnGroup}, false, 0, R"({"user":)" + user_json(R"(["openvpn-global"])") + "}"},
      {{"staff"}, {}, false, 0, R"({"user":)" + user_json("[]") + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // 10,000 ms is below the 60,000 ms margin, so every case here does refresh.
    sign_in(c.before, 10'000);
    idp_.answer_token(200, idp_.token_body(c.after, std::nullopt, "DPoP"));
    // All cases share one fixture, so the counter has to start again for each.
    disconnects_ = 0;
    log::LogCapture capture;
    cycle(c.disconnect_fails ? Expected<void>(unexpected(std::string("vpn.disconnect_failed: busy")))
                             : Expected<void>{});
    EXPECT_EQ(disconnects_, c.disconnects);
    EXPECT_EQ(state_changes(), std::vector<std::string>{c.change});
    EXPECT_EQ(capture.contains("[auth] VPN group revoked at refresh — disconnecting VPN"), c.disconnects == 1);
    EXPECT_EQ(capture.contains("[auth] VPN disconnect after revoke failed: vpn.disconnect_failed: busy — proceeding"),
              c.disconnect_fails);
    // The session itself stays: losing the group is no sign-out.
    EXPECT_TRUE(on_session(+[](const auth::AuthManager& a) { return a.signed_in && a.access_token.has_value(); }));
  }
}

TEST_F(TokenRefreshLoopTest, RefreshesOnlyBelowTheMargin) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> left_ms;
    bool asks;
  };
  const Case cases[] = {
      {"exactly 60,000 ms left", 60'000, false},
      {"59,999 ms left", 59'999, true},
      {"already expired", -5'000, true},
      {"expiry unknown", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sign_in() needs a number, so the case without an expiry signs in with 0 and has the expiry
    // removed below.
    sign_in({"staff"}, c.left_ms.value_or(0));
    if (!c.left_ms) {
      world_.runtime.block_on([](auth::SharedAuthManager& s) -> boost::asio::awaitable<void> {
        auto guard = co_await s.mutex.lock();
        s.value.expires_at_ms.reset();
      }(*world_.session));
    }
    // An answer is queued just for the cases that should ask, so none is left over for a later
    // case.
    if (c.asks) idp_.answer_token(200, idp_.token_body({"staff"}, std::nullopt, "DPoP"));
    const std::size_t before = token_requests();
    cycle();
    EXPECT_EQ(token_requests() - before, c.asks ? 1u : 0u);
    EXPECT_EQ(state_changes().size(), c.asks ? 1u : 0u);
  }
}

TEST_F(TokenRefreshLoopTest, LoopWaitsAPeriodBeforeEachCheckAndKeepsGoingAfterFailedRefreshes) {
  sign_in({"staff"}, 10'000);
  for (int i = 0; i < 3; ++i) idp_.answer_token(503, R"({"error":"temporarily_unavailable"})");
  runtime::ManualTimerClock clock;
  RefreshLoopOptions options;
  options.clock = &clock;
  auto task = start_loop(options);
  // The clock may move once the loop is waiting on it. A timer set after the advance would count
  // from the later time and miss the period meant for it.
  ASSERT_TRUE(clock.wait_for_waiting(1));
  // One millisecond short of the period the loop must still be waiting; the single millisecond
  // added below completes the period and starts the first check.
  clock.advance(options.period - std::chrono::milliseconds(1));
  ASSERT_TRUE(clock.wait_for_waiting(1));
  EXPECT_EQ(token_requests(), 0u) << "no check before the first full period";
  clock.advance(std::chrono::milliseconds(1));
  // The advance above starts check 1, and the one at the end of round n starts check n + 1. Each
  // check meets a 503 and raises the count by one: 1, 2, 3.
  for (std::size_t failures = 1; failures <= 3; ++failures) {
    // Back on the clock means the check of this period has ended.
    ASSERT_TRUE(clock.wait_for_waiting(1));
    EXPECT_EQ(on_session(+[](const auth::AuthManager& a) { return a.refresh_failures; }), failures);
    clock.advance(options.period);
  }
  stop_loop(task);
  EXPECT_TRUE(state_changes().empty()) << "a failed refresh tells the interface nothing";
}

TEST_F(TokenRefreshLoopTest, LoopDisconnectsThroughTheVpnManagerByDefault) {
  sign_in({kVpnGroup}, 10'000);
  idp_.answer_token(200, idp_.token_body({}, std::nullopt, "DPoP"));
  log::LogCapture capture;
  runtime::ManualTimerClock clock;
  RefreshLoopOptions options;
  options.clock = &clock;
  auto task = start_loop(options);
  ASSERT_TRUE(clock.wait_for_waiting(1));
  clock.advance(options.period);
  // The loop is back on the clock, so its check has ended and stopping it cannot cut the
  // disconnect short.
  ASSERT_TRUE(clock.wait_for_waiting(1));
  stop_loop(task);
  ASSERT_FALSE(state_changes().empty());
  EXPECT_EQ(state_changes()[0],
            R"({"screen":"preflight","user":)" + user_json("[]") + R"(,"error":"auth.vpn_permission_revoked"})");
  EXPECT_FALSE(capture.contains("[auth] VPN disconnect after revoke failed"));
}

}  // namespace
}  // namespace pallacor::app
