// The process-wide diagnostic memory: the last events of the connection's
// areas, the last link samples, and the latest value of a few named records.
// Written from the main thread, runtime tasks and the network-watcher
// thread, so one lock guards all three; exported by the diagnostics bundle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/json.h"

namespace pallacor::lib {

struct ConnectionLogEntry {
  std::string at;  // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::string kind;
  std::string detail;
};

struct LinkSample {
  std::string at;
  std::optional<std::int64_t> last_packet_ms;  // none when the service gave no usable value
};

class ConnectionLog {
 public:
  static constexpr std::size_t kMaxEvents = 500;
  static constexpr std::size_t kMaxSamples = 150;

  explicit ConnectionLog(const util::Clock& clock = util::system_clock());

  // Appends an event stamped with the current time; when full, the oldest
  // event is dropped first.
  void log_event(std::string_view kind, std::string detail);
  void log_event_str(std::string_view kind, std::string_view detail);

  // Appends a link sample stamped with the current time (150 kept).
  void record_link_sample(std::optional<std::int64_t> last_packet_ms);

  // Stores `value` under `key`, replacing the value stored before.
  void set_latest(std::string_view key, util::JsonValue value);
  std::optional<util::JsonValue> get_latest(std::string_view key) const;

  // Copies of the queues, oldest first.
  std::vector<ConnectionLogEntry> events() const;
  std::vector<LinkSample> samples() const;

  // The whole store as a generic JSON value (members in name order):
  // {"events":[{at,detail,kind}...],"latest":{...},"samples":[{at,lastPacketMs}...]}.
  // It cannot fail: util::to_text writes any byte that is not UTF-8 as
  // U+FFFD, so even a garbled detail from a server still exports.
  util::JsonValue connection_log_json() const;

 private:
  std::string now_text() const;

  const util::Clock& clock_;
  mutable std::mutex mu_;
  std::deque<ConnectionLogEntry> events_;
  std::deque<LinkSample> samples_;
  std::map<std::string, util::JsonValue, std::less<>> latest_;
};

// The one store of the process; it exists before any code needs it.
ConnectionLog& connection_log();

}  // namespace pallacor::lib
