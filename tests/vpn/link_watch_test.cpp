// The link-telemetry decisions walked through sequences of observations.
#include "vpn/link_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pallacor::vpn {
namespace {

using namespace std::chrono_literals;
using Step = LinkWatch::Step;
using Instant = LinkWatch::Instant;

const Instant t0{};

TEST(PacketAge, RoundsTowardZeroAndNeverOverflows) {
  EXPECT_EQ(packet_age_ms(20481), 20000);
  EXPECT_EQ(packet_age_ms(20482), 20001);
  EXPECT_EQ(packet_age_ms(1), 0);
  EXPECT_EQ(packet_age_ms(1024), 1000);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A hostile service value: the true quotient, not a wrapped product.
  EXPECT_EQ(packet_age_ms(kMax), static_cast<std::int64_t>(static_cast<__int128>(kMax) * 1000 / 1024));
  EXPECT_GT(packet_age_ms(kMax), 0);
}

TEST(LinkWatch, PacketAgesDecideInterruptionAndRestorationOnce) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::int64_t>> raw;  // one get-stats answer per tick
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"exactly the limit keeps the link", {20481, 20481}, {Step::none, Step::none}},
      {"one millisecond more interrupts", {20482}, {Step::interrupt_no_packets}},
      {"a lasting outage interrupts once, fresh packets restore once",
       {20482, 40000, 90000, 100, 50},
       {Step::interrupt_no_packets, Step::none, Step::none, Step::restore, Step::none}},
      {"unknown ages and failed requests change nothing",
       {-1, std::nullopt, 20482, -5, std::nullopt},
       {Step::none, Step::none, Step::interrupt_no_packets, Step::none, Step::none}},
  };
  for (const auto& c : cases) {
    LinkWatch watch;
    std::vector<Step> steps;
    for (const auto& raw : c.raw) steps.push_back(watch.packet_check(raw, t0).step);
    EXPECT_EQ(steps, c.steps) << c.what;
  }
}

TEST(LinkWatch, SamplesCarryTheAgeOrNothing) {
  LinkWatch watch;
  auto check = watch.packet_check(2048, t0);
  EXPECT_TRUE(check.sample);
  EXPECT_EQ(check.ms, 2000);
  check = watch.packet_check(-1, t0);
  EXPECT_TRUE(check.sample);
  EXPECT_EQ(check.ms, std::nullopt);
  check = watch.packet_check(std::nullopt, t0);
  EXPECT_FALSE(check.sample);
}

TEST(LinkWatch, UplinkLossInterruptsAtOnceUntilAPacketArrivesAfterIt) {
  LinkWatch w;
  EXPECT_EQ(w.uplink_changed(true, t0), Step::none);
  EXPECT_EQ(w.uplink_changed(false, t0), Step::interrupt_uplink_gone);
  EXPECT_EQ(w.uplink_changed(false, t0 + 1s), Step::none) << "already interrupted";
  // 3 s after the loss the last packet is 5 s old: nothing came since, the
  // link stays interrupted although 5 s is far below the packet limit.
  EXPECT_EQ(w.packet_check(5 * 1024, t0 + 3s).step, Step::none);
  EXPECT_TRUE(w.interrupted());
  // A packet 1 s old came after the loss: the watch clears and the
  // ordinary rule restores the link.
  EXPECT_EQ(w.packet_check(1024, t0 + 3s).step, Step::restore);
  EXPECT_EQ(w.packet_check(4 * 1024, t0 + 30s).step, Step::none) << "the loss watch is gone";
}

TEST(LinkWatch, LeavingConnectedForgetsTheLinkState) {
  LinkWatch w;
  w.uplink_changed(false, t0);
  w.not_connected();
  EXPECT_FALSE(w.interrupted());
  EXPECT_EQ(w.packet_check(5 * 1024, t0 + 3s).step, Step::none) << "no loss watch left";
  EXPECT_EQ(w.packet_check(20482, t0 + 4s).step, Step::interrupt_no_packets);
}

TEST(LinkWatch, SessionIsReReadEveryThirdOrSixthFifthTickAndAtOnceAfterANetworkChange) {
  LinkWatch w;
  std::vector<int> reads;  // tick numbers at which the session is read
  for (int tick = 1; tick <= 60; ++tick) {
    if (tick == 41) w.uplink_changed(true, t0);
    if (!w.fifth_tick()) continue;
    if (w.session_due()) {
      reads.push_back(tick);
      w.session_read(/*kept=*/tick < 30);
    }
    w.count_down();
  }
  // Kept: every third fifth tick (5, 20); adopted from 35 on: the sixth,
  // but the change before tick 45 makes it due at once.
  EXPECT_EQ(reads, (std::vector<int>{5, 20, 35, 45}));
  w.stop_session_checks();
  w.uplink_changed(true, t0);
  EXPECT_FALSE(w.session_due());
}

}  // namespace
}  // namespace pallacor::vpn
