/*
 * Writes network figures as JSON and decides which samples are published. publish_telemetry asks
 * telemetry_worth_publishing, then stores and emits. last is replaced only on publishing, so a
 * sample is compared with the last one sent and slow drift adds up: from 100 ms, 130 is dropped
 * within the minute and 155 goes out.
 */
#include "flow/telemetry.h"

#include <cstdint>

namespace pallacor::flow {

namespace {
template <class J>
J render(const NetworkTelemetry& t) {
  J j = J::object();
  j["wanIp"] = t.wan_ip ? J(*t.wan_ip) : J(nullptr);
  j["latencyMs"] = t.latency_ms ? J(*t.latency_ms) : J(nullptr);
  j["updatedAt"] = t.updated_at;
  return j;
}
}  // namespace

util::JsonRecord to_json_record(const NetworkTelemetry& t) { return render<util::JsonRecord>(t); }
util::JsonValue telemetry_to_json(const NetworkTelemetry& t) { return render<util::JsonValue>(t); }

bool telemetry_worth_publishing(const NetworkTelemetry& last, const NetworkTelemetry& sample) {
  const bool wan_changed = last.wan_ip != sample.wan_ip;
  bool latency_changed = last.latency_ms.has_value() != sample.latency_ms.has_value();
  if (last.latency_ms && sample.latency_ms) {
    // Larger minus smaller, as the values are unsigned and 100 - 120 would wrap. From 100 ms, 149
    // is no change and 150 is one.
    const auto a = *last.latency_ms, b = *sample.latency_ms;
    latency_changed = (a > b ? a - b : b - a) >= kLatencyChangeMs;
  }
  const bool changed = wan_changed || latency_changed;
  // Signed: a clock set back counts as "recent". Saturates instead of
  // overflowing on absurd times.
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(sample.updated_at, last.updated_at, &elapsed))
    elapsed = sample.updated_at < last.updated_at ? INT64_MIN : INT64_MAX;
  if (elapsed < kTelemetryRefreshS) return changed;
  // Even when a refresh is due, a sample with neither figure stays unsent unless a figure was just
  // lost.
  return changed || sample.wan_ip.has_value() || sample.latency_ms.has_value();
}

bool publish_telemetry(lib::AppHandle& app, NetworkTelemetry& last, NetworkTelemetry sample) {
  if (!telemetry_worth_publishing(last, sample)) return false;
  last = std::move(sample);
  (void)app.emit(kTelemetryEvent, util::to_text(to_json_record(last)));
  return true;
}

}  // namespace pallacor::flow
