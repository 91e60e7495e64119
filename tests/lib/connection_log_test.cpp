/*
 * Exercises the in-memory store of connection events, link samples and latest values, and its JSON
 * export. Events and samples are bounded lists that drop their oldest entry when full, while
 * latest values are replaced by key. A fake clock supplies the time stamps, so the exported text
 * can be compared whole, and a final test writes from several threads at once.
 */
#include "lib/connection_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pallacor::lib {
namespace {

// 2026-03-04T05:06:07.000Z
constexpr std::int64_t kWholeSecondMs = 1'772'600'767'000;

TEST(ConnectionLog, KeepsTheLast500EventsInCallOrder) {
  util::FakeClock clock(kWholeSecondMs);
  ConnectionLog log(clock);
  // Writes 0 to 500, one more than fits, so just "event 0" drops out and index i holds event i +
  // 1.
  for (int i = 0; i < 501; ++i) log.log_event("vpn", "event " + std::to_string(i));
  const auto events = log.events();
  ASSERT_EQ(events.size(), 500u);
  EXPECT_EQ(events.front().detail, "event 1");
  EXPECT_EQ(events.back().detail, "event 500");
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].detail, "event " + std::to_string(i + 1));
}

TEST(ConnectionLog, KeepsTheLast150LinkSamples) {
  util::FakeClock clock(kWholeSecondMs);
  ConnectionLog log(clock);
  // The limit for samples is separate from the one for events: of 0 to 150, only sample 0 is lost.
  for (int i = 0; i < 151; ++i) log.record_link_sample(i);
  const auto samples = log.samples();
  ASSERT_EQ(samples.size(), 150u);
  EXPECT_EQ(samples.front().last_packet_ms, 1);
  EXPECT_EQ(samples.back().last_packet_ms, 150);
}

TEST(ConnectionLog, LatestKeepsOneValuePerKey) {
  ConnectionLog log;
  EXPECT_FALSE(log.get_latest("profile").has_value());
  log.set_latest("profile", {{"cipher", "AES-128-GCM"}});
  log.set_latest("profile", {{"cipher", "CHACHA20-POLY1305"}});
  // The second call replaces the whole value stored under the key.
  EXPECT_EQ(log.get_latest("profile"), (util::JsonValue{{"cipher", "CHACHA20-POLY1305"}}));
}

TEST(ConnectionLog, ExportOfAnEmptyStore) {
  ConnectionLog log;
  EXPECT_EQ(util::to_text(log.connection_log_json()), R"({"events":[],"latest":{},"samples":[]})");
}

TEST(ConnectionLog, ExportWritesMembersInNameOrderAndMillisecondStamps) {
  util::FakeClock clock(kWholeSecondMs);
  ConnectionLog log(clock);
  log.log_event_str("link", "restored");
  // Moves only the later stamps: the event keeps .000 and both samples read .045, padded to three
  // digits.
  clock.advance(std::chrono::milliseconds(45));
  log.record_link_sample(std::nullopt);
  // A missing value is exported as null, and a negative one is kept as it is, not raised to zero.
  log.record_link_sample(-3);
  // Set before "certificate" but exported after it, so the order follows the names and not the
  // calls.
  log.set_latest("session_crypto", {{"tls", "1.3"}});
  log.set_latest("certificate", "none");
  EXPECT_EQ(util::to_text(log.connection_log_json()),
            R"({"events":[{"at":"2026-03-04T05:06:07.000Z","detail":"restored","kind":"link"}],)"
            R"("latest":{"certificate":"none","session_crypto":{"tls":"1.3"}},)"
            R"("samples":[{"at":"2026-03-04T05:06:07.045Z","lastPacketMs":null},)"
            R"({"at":"2026-03-04T05:06:07.045Z","lastPacketMs":-3}]})");
}

TEST(ConnectionLog, ExportOfAGarbledDetailStillRenders) {
  util::FakeClock clock(kWholeSecondMs);
  ConnectionLog log(clock);
  // The byte 0xFF cannot occur in UTF-8. The export puts U+FFFD in its place and keeps the text
  // around it.
  log.log_event("vpn", std::string("bad \xff byte"));
  EXPECT_EQ(util::to_text(log.connection_log_json()),
            "{\"events\":[{\"at\":\"2026-03-04T05:06:07.000Z\",\"detail\":\"bad \uFFFD byte\",\"kind\":\"vpn\"}],"
            "\"latest\":{},\"samples\":[]}");
}

TEST(ConnectionLog, ConcurrentWritersLoseNothingBelowTheLimit) {
  ConnectionLog log;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // still run.
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) log.log_event("os_network", std::to_string(t));
      for (int i = 0; i < 30; ++i) log.record_link_sample(i);
    });
  }
  // All writers must end before the counts are read. 4 × 100 events and 4 × 30 samples stay under
  // the limits of 500 and 150, so a lower count can only mean a lost write.
  for (auto& w : writers) w.join();
  EXPECT_EQ(log.events().size(), 400u);
  EXPECT_EQ(log.samples().size(), 120u);
}

}  // namespace
}  // namespace pallacor::lib
