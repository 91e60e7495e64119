/*
 * Drives the flow orchestrator through its conditional VPN operations, its workplace reset and its
 * process-wide instance. The fixture joins a recording app, a fake clock and a separate connection
 * log, so a test can compare the snapshot with the events and log entries it caused. Conditional
 * operations return whether they applied, and a refused one must leave no trace.
 */
#include "flow/orchestrator.h"

#include <gtest/gtest.h>

#include "lib/log_capture.h"
#include "rdp/rdp_state.h"
#include "testkit/recording_app.h"
#include "testkit/temp_dir.h"
#include "util/clock.h"

namespace pallacor::flow {
namespace {

class Orchestrator : public ::testing::Test {
 protected:
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  util::FakeClock clock;
  lib::ConnectionLog connection_log{clock};
  // Declared last because it is constructed from the app and the connection log above it.
  FlowOrchestrator o{app, connection_log};

  // Goes through connecting because connected cannot be reached directly from disconnected. The
  // events of the setup are cleared, but the connection log keeps its entries, so tests on the log
  // compare with an earlier count.
  void connect(std::optional<std::string> gateway = "10.8.0.1") {
    o.set_vpn(VpnConnecting{});
    o.set_vpn(VpnConnected{1000, "vpn1", "10.8.0.2", gateway});
    app->clear_events();
  }
  std::size_t vpn_entries() const { return connection_log.events().size(); }
};

TEST_F(Orchestrator, SnapshotAtStartIsTheInitialText) {
  EXPECT_EQ(snapshot_to_json(o.snapshot()), R"({"auth":{"state":"logged_out"},"preflight":{"state":"idle"},)"
                                            R"("vpn":{"state":"disconnected"},"update":{"state":"idle"}})");
}

TEST_F(Orchestrator, InterruptedAndRestoredMoveSinceByTheGap) {
  connect();
  EXPECT_FALSE(o.vpn_restored(2000)) << "restored needs interrupted";
  EXPECT_TRUE(o.vpn_interrupted(1500));
  EXPECT_EQ(o.snapshot().vpn, VpnFlow(VpnInterrupted{1000, "vpn1", "10.8.0.2", "10.8.0.1", 1500}));
  EXPECT_FALSE(o.vpn_interrupted(1600)) << "already interrupted";
  // The gap of 1530 - 1500 = 30 is added to since, giving 1030. The connected time thus stays at
  // 500 across the interruption: 1500 - 1000 before, 1530 - 1030 after.
  EXPECT_TRUE(o.vpn_restored(1530));
  EXPECT_EQ(o.snapshot().vpn, VpnFlow(VpnConnected{1030, "vpn1", "10.8.0.2", "10.8.0.1"}));

  // A clock that went backwards does not move since backwards.
  EXPECT_TRUE(o.vpn_interrupted(5000));
  // The gap would be 4000 - 5000 = -1000; it counts as zero and since stays at 1030.
  EXPECT_TRUE(o.vpn_restored(4000));
  EXPECT_EQ(std::get<VpnConnected>(o.snapshot().vpn).since, 1030);

  const auto events = app->events_named("flow:vpn");
  // Two interruptions and two restorations; the two refused calls emitted nothing.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload, R"({"state":"interrupted","since":1000,"server":"vpn1","vpnIp":"10.8.0.2",)"
                               R"("gateway":"10.8.0.1","interruptedAt":1500})");
  EXPECT_EQ(connection_log.events().back().detail, "connected");
}

TEST_F(Orchestrator, AuthRequiredAndSettledOnlyForTheCurrentDeadline) {
  EXPECT_FALSE(o.vpn_auth_required(500)) << "needs connected or auth_required";
  connect(std::nullopt);
  const auto entries = vpn_entries();
  EXPECT_TRUE(o.vpn_auth_required(500));
  EXPECT_TRUE(o.vpn_auth_required(900)) << "a newer sign-in replaces the deadline";
  // The deadline identifies the sign-in. A watcher started for 500 must not end the newer one that
  // runs until 900.
  EXPECT_FALSE(o.vpn_reauth_settled(500)) << "stale watcher";
  EXPECT_EQ(o.snapshot().vpn, VpnFlow(VpnAuthRequired{1000, "vpn1", "10.8.0.2", std::nullopt, 900}));
  EXPECT_TRUE(o.vpn_reauth_settled(900));
  EXPECT_EQ(o.snapshot().vpn, VpnFlow(VpnConnected{1000, "vpn1", "10.8.0.2", std::nullopt}));
  // Two auth_required entries and one connected. The repeated auth_required counts as a change of
  // its own, and the stale call adds nothing.
  EXPECT_EQ(vpn_entries(), entries + 3);
  EXPECT_EQ(app->events_named("flow:vpn").size(), 3u);
}

TEST_F(Orchestrator, SettledWithoutDeadlineChangesNothing) {
  connect();
  o.set_vpn(VpnAuthRequired{1000, "vpn1", "10.8.0.2", "10.8.0.1", std::nullopt});
  app->clear_events();
  log::LogCapture capture;
  // A missing deadline does not match 0, so an absent value is not treated as a zero time.
  EXPECT_FALSE(o.vpn_reauth_settled(0));
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(capture.records().empty()) << "a failed condition is silent";
}

TEST_F(Orchestrator, LoggedOutRequestResetsWorkplacesEvenWhenIllegal) {
  testkit::TempDir data;
  std::filesystem::create_directories(data.path() / "rdp" / "tenant");
  app->set_app_local_data_dir(data.path());
  auto rdp_state = rdp::RdpShared::create();
  rdp_state->state.status = rdp::RdpListStatus::Ok;
  rdp_state->state.tenants = {"t"};
  app->states().manage("rdpState", rdp_state);

  // The fixture's own orchestrator is built without a reset function, so this test makes one that
  // has it. The RDP state and the data directory must be in the app before the request, since the
  // reset works on both.
  FlowOrchestrator with_reset(app, lib::connection_log(), rdp::reset_rdp_state);
  log::LogCapture capture;
  with_reset.set_auth(AuthLoggedOut{});  // logged_out → logged_out: illegal
  EXPECT_EQ(capture.messages(spdlog::level::err),
            std::vector<std::string>{"[flow] illegal auth transition: logged_out \u2192 logged_out"});
  // The reset runs although the transition is refused: the generation has moved on, the list is
  // emptied and the cache folder is gone. A sign-out request therefore clears workplaces even when
  // the flow is already logged out.
  EXPECT_EQ(rdp_state->state.generation, 1u);
  EXPECT_EQ(rdp_state->state.status, rdp::RdpListStatus::NotLoaded);
  EXPECT_TRUE(rdp_state->state.tenants.empty());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "rdp"));
  EXPECT_TRUE(capture.contains("[rdp] cache deleted"));
  EXPECT_TRUE(app->events().empty());
}

TEST_F(Orchestrator, LostEventLeavesTheChangeStanding) {
  app->fail_emits(true);
  o.set_update(UpdateChecking{});
  // The state is stored whether or not the event can be delivered, so a later snapshot is right
  // even if a listener missed the change.
  EXPECT_EQ(o.snapshot().update, UpdateFlow(UpdateChecking{}));
}

TEST(FlowCell, GetBeforeInitStopsWithTheMessage) {
  // The threadsafe style runs the binary again for this one test, so the instance is not yet set
  // in the child even if another test has already called init here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(get(), "FlowOrchestrator not initialized \u2014 call flow::init\\(\\) in setup\\(\\)");
}

TEST(FlowCell, SecondInitKeepsTheFirst) {
  auto app = std::make_shared<testkit::RecordingApp>();
  auto first = std::make_unique<FlowOrchestrator>(app);
  // Taken before the move, because the unique_ptr is empty afterwards.
  auto* first_ptr = first.get();
  init(std::move(first));
  get().set_preflight(PreflightRunning{PreflightPhase::Auth, 0, 3});
  init(std::make_unique<FlowOrchestrator>(std::make_shared<testkit::RecordingApp>()));
  // The second init is dropped without replacing anything: address, app and the preflight state
  // set between the two calls are still those of the first. The instance outlives this test, so a
  // later test in the same process would find it already set.
  EXPECT_EQ(&get(), first_ptr);
  EXPECT_EQ(state_name(get().snapshot().preflight), "running");
  EXPECT_EQ(get().app_handle(), app);
}

}  // namespace
}  // namespace pallacor::flow
