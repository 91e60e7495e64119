// "network:telemetry": the public (WAN) address and the latency to the
// gateway. Samples that would tell the interface nothing new are dropped:
// a sample goes out when a figure changed, and otherwise at most once a
// minute while figures exist.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "util/json.h"

namespace pallacor::flow {

inline constexpr std::string_view kTelemetryEvent = "network:telemetry";

// A latency change smaller than this is noise (milliseconds).
inline constexpr std::uint32_t kLatencyChangeMs = 50;
// Unchanged figures are republished after this long (seconds).
inline constexpr std::int64_t kTelemetryRefreshS = 60;

// Stored as the managed state "telemetry"; starts with no figures at 0.
struct NetworkTelemetry {
  std::optional<std::string> wan_ip;
  std::optional<std::uint32_t> latency_ms;
  std::int64_t updated_at = 0;  // Unix seconds
  friend bool operator==(const NetworkTelemetry&, const NetworkTelemetry&) = default;
};

util::JsonRecord to_json_record(const NetworkTelemetry& t);
// The diagnostics report's network entry.
util::JsonValue telemetry_to_json(const NetworkTelemetry& t);

// Whether `sample` is worth sending after `last` (pure rule).
bool telemetry_worth_publishing(const NetworkTelemetry& last, const NetworkTelemetry& sample);

// When worth it, stores `sample` in `last` and emits "network:telemetry";
// true when published (even if the event was not delivered). The caller
// holds the lock of the managed "telemetry" state, so publishers cannot
// interleave.
bool publish_telemetry(lib::AppHandle& app, NetworkTelemetry& last, NetworkTelemetry sample);

}  // namespace pallacor::flow
