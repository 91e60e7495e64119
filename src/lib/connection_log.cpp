/*
 * Keeps two bounded queues and a map of latest values behind one mutex. Writers stamp an entry
 * from the clock given at construction, drop the front of a full queue and append; readers copy
 * out under the same lock, so no reference to guarded data leaves the class. The mutex is not
 * recursive, so code that holds it must not call another locking method.
 */
#include "lib/connection_log.h"

#include "util/rfc3339.h"

namespace pallacor::lib {

ConnectionLog::ConnectionLog(const util::Clock& clock) : clock_(clock) {}

std::string ConnectionLog::now_text() const { return util::format_rfc3339_ms(clock_.now_unix_ms()); }

void ConnectionLog::log_event(std::string_view kind, std::string detail) {
  std::lock_guard lock(mu_);
  // Stamped under the lock, so the stamps follow the queue's order.
  ConnectionLogEntry entry{now_text(), std::string(kind), std::move(detail)};
  // With 500 events stored, the oldest goes before the new one is added, so the size never passes
  // kMaxEvents.
  if (events_.size() >= kMaxEvents) events_.pop_front();
  events_.push_back(std::move(entry));
}

void ConnectionLog::log_event_str(std::string_view kind, std::string_view detail) {
  log_event(kind, std::string(detail));
}

void ConnectionLog::record_link_sample(std::optional<std::int64_t> last_packet_ms) {
  std::lock_guard lock(mu_);
  LinkSample sample{now_text(), last_packet_ms};
  if (samples_.size() >= kMaxSamples) samples_.pop_front();
  samples_.push_back(std::move(sample));
}

void ConnectionLog::set_latest(std::string_view key, util::JsonValue value) {
  std::lock_guard lock(mu_);
  latest_.insert_or_assign(std::string(key), std::move(value));
}

std::optional<util::JsonValue> ConnectionLog::get_latest(std::string_view key) const {
  std::lock_guard lock(mu_);
  // The map's std::less<> comparator allows a look-up by view, without building a std::string.
  const auto it = latest_.find(key);
  if (it == latest_.end()) return std::nullopt;
  return it->second;
}

std::vector<ConnectionLogEntry> ConnectionLog::events() const {
  std::lock_guard lock(mu_);
  return {events_.begin(), events_.end()};
}

std::vector<LinkSample> ConnectionLog::samples() const {
  std::lock_guard lock(mu_);
  return {samples_.begin(), samples_.end()};
}

util::JsonValue ConnectionLog::connection_log_json() const {
  util::JsonValue out = util::JsonValue::object();
  // One lock over the whole build makes the three sections a single consistent snapshot; writers
  // wait until it is done.
  std::lock_guard lock(mu_);
  // Each section is filled before the next member is added to out, so no reference is used after a
  // later insertion.
  auto& events = out["events"] = util::JsonValue::array();
  for (const auto& e : events_) events.push_back({{"at", e.at}, {"kind", e.kind}, {"detail", e.detail}});
  auto& samples = out["samples"] = util::JsonValue::array();
  for (const auto& s : samples_) {
    samples.push_back(
        {{"at", s.at}, {"lastPacketMs", s.last_packet_ms ? util::JsonValue(*s.last_packet_ms) : util::JsonValue()}});
  }
  auto& latest = out["latest"] = util::JsonValue::object();
  for (const auto& [key, value] : latest_) latest[key] = value;
  return out;
}

ConnectionLog& connection_log() {
  static ConnectionLog* log = new ConnectionLog();  // never destroyed: written until the process ends
  return *log;
}

}  // namespace pallacor::lib
