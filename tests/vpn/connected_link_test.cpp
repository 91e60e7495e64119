// The link watch of a real connection: the connect starts the telemetry task
// through the starter the application uses, and the service double's packet
// ages and the gateway double's session answer move the VPN flow.
#include <gtest/gtest.h>

#include "connect_test_world.h"
#include "vpn/link_telemetry_starter.h"

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;

class ConnectedLinkTest : public testing::ConnectWorldTest {
 protected:
  ConnectDeps linked_deps() {
    return linked_deps([watch = watch_] { return watch; });
  }
  ConnectDeps linked_deps(NetWatchSource source) {
    auto d = deps();
    d.start_link_telemetry = link_telemetry_starter(d.connection, d.ccd, world_.runtime.executor(), std::move(source));
    return d;
  }

  // The service's next "get-stats" answers carry this raw packet age
  // (1/1024 s).
  void packet_age(std::int64_t raw_1024ths) {
    service_.script("get-stats", peers::CommandScript().with_data({{"bytesIn", 4096},
                                                                   {"bytesOut", 2048},
                                                                   {"packetsIn", 40},
                                                                   {"packetsOut", 20},
                                                                   {"lastPacketReceived", raw_1024ths}}));
  }

  // One telemetry tick, waited for until the service has answered it. The
  // clock moves again while the task is not yet back on it (just started,
  // or a request still in flight, whose answer may then lose to the request
  // limit); the callers' checks tolerate that by ticking on.
  void tick() {
    const auto before = service_.received_commands("get-stats").size();
    for (int i = 0; i < 20; ++i) {
      advance(std::chrono::duration_cast<std::chrono::seconds>(kTelemetryTick));
      if (eventually_short([&] { return service_.received_commands("get-stats").size() > before; })) {
        settle();
        return;
      }
    }
    FAIL() << "no get-stats after 20 ticks";
  }

  // Ticks until `pred` holds, at most `limit` ticks.
  template <class P>
  bool tick_until(P pred, int limit = 6) {
    for (int i = 0; i < limit; ++i) {
      tick();
      if (eventually_short(pred)) return true;
    }
    return false;
  }
  template <class P>
  static bool eventually_short(P pred) {
    for (int i = 0; i < 50; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return pred();
  }

  bool interrupted() const { return std::holds_alternative<flow::VpnInterrupted>(vpn_flow()); }
  bool connected() const { return std::holds_alternative<flow::VpnConnected>(vpn_flow()); }

  std::shared_ptr<net_watch::NetWatchState> watch_ = std::make_shared<net_watch::NetWatchState>(true);
};

TEST_F(ConnectedLinkTest, PacketAgesFromTheServiceInterruptAndRestoreTheTunnel) {
  sign_in();
  gateway_.enqueue("GET", "/api/session", peers::ScriptedAnswer{404, {}, "", "application/json"});
  ASSERT_TRUE(connect(linked_deps()));
  ASSERT_TRUE(eventually([&] { return connected(); }));

  // 20481/1024 s is 20000 ms: at the limit, not over it.
  packet_age(20481);
  for (int i = 0; i < 6; ++i) tick();
  EXPECT_TRUE(connected());

  packet_age(20482);  // 20001 ms
  ASSERT_TRUE(tick_until([&] { return interrupted(); }));

  packet_age(100);
  ASSERT_TRUE(tick_until([&] { return connected(); }));

  // The gateway said it has no session record: asked once, never again.
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(gateway_.requests_to("/api/session").size(), 1u);
}

TEST_F(ConnectedLinkTest, PacketAgesInterruptTheTunnelWhenTheNetworkWatcherFailsToStart) {
  sign_in();
  ASSERT_TRUE(connect(linked_deps(
      []() -> std::shared_ptr<net_watch::NetWatchState> { throw std::runtime_error("netlink refused"); })));
  ASSERT_TRUE(eventually([&] { return connected(); }));

  packet_age(30 * 1024);
  EXPECT_TRUE(tick_until([&] { return interrupted(); }));
}

TEST_F(ConnectedLinkTest, UplinkLossInterruptsWithoutWaitingForPacketAges) {
  sign_in();
  ASSERT_TRUE(connect(linked_deps()));
  ASSERT_TRUE(eventually([&] { return connected(); }));

  watch_->uplink = false;
  // Announced until seen: a wake-up sent while the task is between two
  // waits reaches nobody, as with the real watcher's next change.
  EXPECT_TRUE(eventually([&] {
    watch_->changed.notify_waiters();
    return interrupted();
  }));
}

}  // namespace
}  // namespace pallacor::vpn
