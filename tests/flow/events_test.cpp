/*
 * Checks when network telemetry is published and how telemetry and state-change events look as
 * JSON. A recording app takes the place of the real one and keeps the emitted events, so a test
 * can compare the return value, the stored record and the event with one another.
 */
#include <gtest/gtest.h>

#include "flow/state_change.h"
#include "flow/telemetry.h"
#include "testkit/recording_app.h"

namespace pallacor::flow {
namespace {

// In seconds, unlike the millisecond clocks used elsewhere in these tests.
constexpr std::int64_t T = 1'700'000'000;

// A changed address, a latency step of at least 50 ms in either direction, or a latency that
// disappears is published at once. Unchanged or nearly unchanged figures wait until 60 s have
// passed, and two records with nothing known are not published even after 120 s.
TEST(Telemetry, PublishingRuleAtItsBoundaries) {
  const NetworkTelemetry base{"203.0.113.7", 100, T};
  struct Case {
    const char* what;
    NetworkTelemetry last;
    NetworkTelemetry sample;
    bool published;
  };
  const Case cases[] = {
      {"first figure after the initial value", {}, {"203.0.113.7", std::nullopt, T}, true},
      {"latency +49 ms within a minute", base, {"203.0.113.7", 149, T + 30}, false},
      {"latency +50 ms", base, {"203.0.113.7", 150, T + 30}, true},
      {"latency -49 ms", base, {"203.0.113.7", 51, T + 30}, false},
      {"latency -50 ms", base, {"203.0.113.7", 50, T + 30}, true},
      {"latency gone", base, {"203.0.113.7", std::nullopt, T + 10}, true},
      {"same figures 59 s later", base, {"203.0.113.7", 100, T + 59}, false},
      {"same figures 60 s later", base, {"203.0.113.7", 100, T + 60}, true},
      {"nothing known, 120 s apart", {std::nullopt, std::nullopt, T}, {std::nullopt, std::nullopt, T + 120}, false},
      {"nothing now but figures before, 60 s later", base, {std::nullopt, std::nullopt, T + 60}, true},
      {"address one byte longer", base, {"203.0.113.70", 100, T + 1}, true},
      {"clock set back, unchanged", base, {"203.0.113.7", 100, T - 500}, false},
      {"clock set back, changed", base, {"198.51.100.1", 100, T - 500}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::RecordingApp app;
    auto stored = c.last;
    EXPECT_EQ(publish_telemetry(app, stored, c.sample), c.published);
    // A sample that is not published leaves the stored record alone, so later samples are measured
    // against the last published one. From 100, a 149 is held back, and a following 150 is still
    // 50 away and goes out.
    EXPECT_EQ(stored, c.published ? c.sample : c.last);
    EXPECT_EQ(app.events_named("network:telemetry").size(), c.published ? 1u : 0u);
  }
}

TEST(Telemetry, PublishedPayloadAndInitialRecord) {
  testkit::RecordingApp app;
  NetworkTelemetry stored;
  EXPECT_EQ(util::to_text(telemetry_to_json(stored)), R"({"latencyMs":null,"updatedAt":0,"wanIp":null})");
  app.fail_emits(true);
  EXPECT_TRUE(publish_telemetry(app, stored, {std::nullopt, 12, T})) << "stored even when undelivered";
  app.fail_emits(false);
  ASSERT_TRUE(publish_telemetry(app, stored, {"203.0.113.7", 12, T + 1}));
  // Index 0 is the second publication, since the undelivered one was not recorded. The event lists
  // wanIp first, while the JSON value above sorts its members by name.
  EXPECT_EQ(app.events().at(0).payload, R"({"wanIp":"203.0.113.7","latencyMs":12,"updatedAt":1700000001})");
}

// The error is an optional inside an optional: with the outer one unset the member is left out,
// with only the inner one unset it is written as null. A user holding a JSON null is written as
// null too.
TEST(StateChangeJson, MembersOnlyWhenSetInOrder) {
  EXPECT_EQ(state_change_to_json({}), "{}");
  EXPECT_EQ(state_change_to_json({"preflight", std::nullopt, std::nullopt}), R"({"screen":"preflight"})");
  EXPECT_EQ(state_change_to_json({"preflight", std::nullopt, std::optional<std::string>{}}),
            R"({"screen":"preflight","error":null})");
  EXPECT_EQ(state_change_to_json({"login", util::JsonRecord(nullptr), std::optional<std::string>{"auth.x"}}),
            R"({"screen":"login","user":null,"error":"auth.x"})");
  testkit::RecordingApp app;
  // A change with nothing set is still emitted, as an empty object.
  emit_state_change(app, {});
  EXPECT_EQ(app.events(), (std::vector<testkit::EmittedEvent>{{"gateway:state-change", "{}"}}));
}

}  // namespace
}  // namespace pallacor::flow
