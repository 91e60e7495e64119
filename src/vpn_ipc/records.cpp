/*
 * Turns parsed JSON values into the typed records of the service pipe, and writes the counters
 * back out as JSON. Each reader declares a constant table of members and hands it to collect(),
 * which checks the whole value and returns one pointer per table row. The reader then copies the
 * values out by row index, so a row's position in the table and the index used below it must
 * change together. The first fault found ends the read with an error text, and no partly filled
 * record is returned.
 */
#include "vpn_ipc/records.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace pallacor::vpn_ipc {
namespace {

using util::JsonError;
using util::JsonKind;
using util::JsonNode;

enum class Kind { kText, kFlag, kCount, kSigned, kAny };

// One row of a reader's table. Its position matters as well as its name: it is the slot index in
// collect() and the expected place of the value in the array form.
struct Member {
  std::string_view name;
  Kind kind;
  bool required;
};

// Checks one member value against its kind; null only for optional members.
Expected<void, JsonError> check_kind(const JsonNode& v, const Member& m) {
  // Null is settled before the kinds are looked at. For an optional member it passes here, and
  // collect() then leaves the slot empty, so null and absent look the same to the readers. For a
  // required one the error names the type that was expected.
  if (v.is_null()) {
    if (!m.required) return {};
    switch (m.kind) {
      case Kind::kText:
        return unexpected(v.invalid_type("a string"));
      case Kind::kFlag:
        return unexpected(v.invalid_type("a boolean"));
      case Kind::kCount:
        return unexpected(v.invalid_type("u64"));
      case Kind::kSigned:
        return unexpected(v.invalid_type("i64"));
      case Kind::kAny:
        return unexpected(v.invalid_type("any value"));
    }
  }
  // The accessors are called only for their verdict; the value is dropped here and read again by
  // the reader once the whole record has passed.
  switch (m.kind) {
    case Kind::kText:
      if (auto r = v.as_string(); !r) return unexpected(std::move(r).error());
      break;
    case Kind::kFlag:
      if (auto r = v.as_bool(); !r) return unexpected(std::move(r).error());
      break;
    case Kind::kCount:
      if (auto r = v.as_u64(); !r) return unexpected(std::move(r).error());
      break;
    case Kind::kSigned:
      if (auto r = v.as_i64(); !r) return unexpected(std::move(r).error());
      break;
    case Kind::kAny:
      break;
  }
  return {};
}

// Each listed member's value, nullptr when absent or null. Unknown members
// are skipped; a listed member twice, a missing required one or a value of
// the wrong kind makes the whole value unreadable.
template <std::size_t N>
Expected<std::array<const JsonNode*, N>> collect(const JsonNode& value, std::string_view record,
                                                 const std::array<Member, N>& members) {
  // Slots point into the parsed value instead of copying it, so they hold only as long as that
  // value does.
  std::array<const JsonNode*, N> slots{};
  // Kept apart from slots because a null optional member leaves its slot empty yet still counts as
  // given: "state": null followed by "state": "x" is refused as a duplicate.
  std::array<bool, N> seen{};
  auto fail = [](const JsonError& e) { return unexpected(e.to_string()); };

  if (value.kind() == JsonKind::kArray) {
    const auto& elements = value.elements();
    // The array form has no names to tell which value was left out, so optional members need a
    // place too: a ServiceReply takes exactly 7 elements, with null where an optional one has no
    // value.
    if (elements.size() != N) {
      return fail(value.error("invalid length " + std::to_string(elements.size()) + ", expected " +
                              std::string(record) + " with " + std::to_string(N) + " elements"));
    }
    for (std::size_t i = 0; i < N; ++i) {
      // No separate search for missing members is needed in this form: the length is exact and
      // check_kind() refuses null in a required place.
      if (auto r = check_kind(elements[i], members[i]); !r) return fail(r.error());
      if (!elements[i].is_null()) slots[i] = &elements[i];
    }
    return slots;
  }
  if (value.kind() != JsonKind::kObject) return fail(value.invalid_type(record));

  for (const auto& member : value.members()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (members[i].name != member.name) continue;
      if (seen[i]) return fail(util::duplicate_field(member));
      seen[i] = true;
      if (auto r = check_kind(member.value, members[i]); !r) return fail(r.error());
      if (!member.value.is_null()) slots[i] = &member.value;
      break;
    }
  }
  // Runs after all members are read, since they may come in any order. A required member that was
  // null has already failed above, so an empty slot here means its name never appeared; the first
  // such row in table order is the one reported.
  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].required && slots[i] == nullptr) return fail(util::missing_field(value, members[i].name));
  }
  return slots;
}

// The kinds were checked by collect(), so these reads cannot fail.
std::string text(const JsonNode* v) { return v->string(); }
// For optional rows, whose slot may be nullptr; text() and count() dereference at once and are
// only for required rows or after a null test.
std::optional<std::string> opt_text(const JsonNode* v) {
  if (v == nullptr) return std::nullopt;
  return v->string();
}
std::uint64_t count(const JsonNode* v) { return *v->as_u64(); }
std::optional<std::uint64_t> opt_count(const JsonNode* v) {
  if (v == nullptr) return std::nullopt;
  return count(v);
}

}  // namespace

Expected<ServiceReply> read_service_reply(const JsonNode& value) {
  static constexpr std::array<Member, 7> kMembers{{
      {"id", Kind::kText, true},
      {"reply", Kind::kText, true},
      {"ok", Kind::kFlag, true},
      {"error", Kind::kText, false},
      {"state", Kind::kText, false},
      {"vpnIp", Kind::kText, false},
      {"data", Kind::kAny, false},
  }};
  auto s = collect(value, "struct ServiceReply", kMembers);
  if (!s) return unexpected(std::move(s).error());
  const auto& m = *s;
  ServiceReply r;
  r.id = text(m[0]);
  r.reply = text(m[1]);
  r.ok = m[2]->boolean();
  r.error = opt_text(m[3]);
  r.state = opt_text(m[4]);
  r.vpnIp = opt_text(m[5]);
  // Accepted with any JSON type here; request_stats() and request_connection_info() later pass it
  // to the reader for the record they expect.
  if (m[6] != nullptr) r.data = *m[6];
  return r;
}

// Only "event" is required, so one record serves every kind of event. The connection number is not
// read from the JSON and stays 0 until handle_line() sets it.
Expected<ServiceEvent> read_service_event(const JsonNode& value) {
  static constexpr std::array<Member, 12> kMembers{{
      {"event", Kind::kText, true},
      {"state", Kind::kText, false},
      {"info", Kind::kText, false},
      {"name", Kind::kText, false},
      {"vpnIp", Kind::kText, false},
      {"fatal", Kind::kFlag, false},
      {"text", Kind::kText, false},
      {"url", Kind::kText, false},
      {"bytesIn", Kind::kCount, false},
      {"bytesOut", Kind::kCount, false},
      {"packetsIn", Kind::kCount, false},
      {"packetsOut", Kind::kCount, false},
  }};
  auto s = collect(value, "struct ServiceEvent", kMembers);
  if (!s) return unexpected(std::move(s).error());
  const auto& m = *s;
  ServiceEvent e;
  e.event = text(m[0]);
  e.state = opt_text(m[1]);
  e.info = opt_text(m[2]);
  e.name = opt_text(m[3]);
  e.vpnIp = opt_text(m[4]);
  // Left empty when not given, so a consumer can tell that from an explicit false.
  if (m[5] != nullptr) e.fatal = m[5]->boolean();
  e.text = opt_text(m[6]);
  e.url = opt_text(m[7]);
  e.bytesIn = opt_count(m[8]);
  e.bytesOut = opt_count(m[9]);
  e.packetsIn = opt_count(m[10]);
  e.packetsOut = opt_count(m[11]);
  return e;
}

Expected<HelloReply> read_hello_reply(const JsonNode& value) {
  static constexpr std::array<Member, 2> kMembers{{
      {"lease_id", Kind::kText, true},
      {"stale_lease_found", Kind::kFlag, true},
  }};
  auto s = collect(value, "struct HelloReply", kMembers);
  if (!s) return unexpected(std::move(s).error());
  return HelloReply{text((*s)[0]), (*s)[1]->boolean()};
}

Expected<VpnStats> read_vpn_stats(const JsonNode& value) {
  static constexpr std::array<Member, 5> kMembers{{
      {"bytesIn", Kind::kCount, true},
      {"bytesOut", Kind::kCount, true},
      {"packetsIn", Kind::kCount, true},
      {"packetsOut", Kind::kCount, true},
      {"lastPacketReceived", Kind::kSigned, true},
  }};
  auto s = collect(value, "struct VpnStats", kMembers);
  if (!s) return unexpected(std::move(s).error());
  const auto& m = *s;
  // Filled by position, in the order the struct declares its fields. The four counters share a
  // type, so swapping two of them would still compile.
  return VpnStats{count(m[0]), count(m[1]), count(m[2]), count(m[3]), *m[4]->as_i64()};
}

Expected<VpnConnInfo> read_vpn_conn_info(const JsonNode& value) {
  static constexpr std::array<Member, 5> kMembers{{
      {"defined", Kind::kFlag, true},
      {"serverHost", Kind::kText, true},
      {"serverIp", Kind::kText, true},
      {"vpnIp4", Kind::kText, true},
      {"gw4", Kind::kText, true},
  }};
  auto s = collect(value, "struct VpnConnInfo", kMembers);
  if (!s) return unexpected(std::move(s).error());
  const auto& m = *s;
  return VpnConnInfo{m[0]->boolean(), text(m[1]), text(m[2]), text(m[3]), text(m[4])};
}

// The ordered type keeps insertion order; plain nlohmann::json sorts by name and would put
// lastPacketReceived ahead of packetsIn.
nlohmann::ordered_json serialize_vpn_stats(const VpnStats& stats) {
  // Written from the record, so the members keep its declaration order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bytesIn"] = stats.bytesIn;
  out["bytesOut"] = stats.bytesOut;
  out["packetsIn"] = stats.packetsIn;
  out["packetsOut"] = stats.packetsOut;
  out["lastPacketReceived"] = stats.lastPacketReceived;
  return out;
}

}  // namespace pallacor::vpn_ipc
