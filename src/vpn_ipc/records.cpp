#include "vpn_ipc/records.h"

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace pallacor::vpn_ipc {
namespace {

using nlohmann::json;

enum class Kind { kText, kFlag, kCount, kSigned, kAny };

struct Member {
  std::string_view name;
  Kind kind;
  bool required;
};

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kText: return "a string";
    case Kind::kFlag: return "a boolean";
    case Kind::kCount: return "an unsigned 64-bit integer";
    case Kind::kSigned: return "a signed 64-bit integer";
    case Kind::kAny: return "any value";
  }
  return "a value";
}

bool has_kind(const json& v, Kind kind) {
  switch (kind) {
    case Kind::kText: return v.is_string();
    case Kind::kFlag: return v.is_boolean();
    // The parser stores every non-negative integer as unsigned and every
    // negative one as signed; fractions, exponents and out-of-range integers
    // become floating point and are refused here.
    case Kind::kCount: return v.is_number_unsigned();
    case Kind::kSigned:
      return (v.is_number_integer() && !v.is_number_unsigned()) ||
             (v.is_number_unsigned() &&
              v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case Kind::kAny: return true;
  }
  return false;
}

// Collects each listed member's value (nullptr when absent or null) after
// checking the kinds, the required members and, for the array form, the
// length. Unknown members are skipped.
template <std::size_t N>
Expected<std::array<const json*, N>> collect(const json& value, std::string_view record,
                                             const std::array<Member, N>& members) {
  std::array<const json*, N> slots{};
  auto place = [&](std::size_t i, const json& v) -> Expected<void> {
    const Member& m = members[i];
    if (v.is_null()) {
      if (m.required) {
        return unexpected("invalid type: null, expected " + std::string(kind_name(m.kind)) +
                          " for field `" + std::string(m.name) + "` of " + std::string(record));
      }
      return {};
    }
    if (!has_kind(v, m.kind)) {
      return unexpected("invalid type: " + std::string(v.type_name()) + " " + v.dump() + ", expected " +
                        std::string(kind_name(m.kind)) + " for field `" + std::string(m.name) + "` of " +
                        std::string(record));
    }
    slots[i] = &v;
    return {};
  };

  if (value.is_array()) {
    if (value.size() != N) {
      return unexpected("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                        " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto r = place(i, value[i]); !r) return unexpected(r.error());
    }
  } else if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (members[i].name != key) continue;
        if (auto r = place(i, v); !r) return unexpected(r.error());
        break;
      }
    }
  } else {
    return unexpected("invalid type: " + std::string(value.type_name()) + ", expected " + std::string(record));
  }

  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].required && slots[i] == nullptr) {
      return unexpected("missing field `" + std::string(members[i].name) + "` of " + std::string(record));
    }
  }
  return slots;
}

std::string text(const json* v) { return v->get<std::string>(); }
std::optional<std::string> opt_text(const json* v) {
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}
std::optional<std::uint64_t> opt_count(const json* v) {
  if (v == nullptr) return std::nullopt;
  return v->get<std::uint64_t>();
}

}  // namespace

Expected<ServiceReply> read_service_reply(const json& value) {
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
  r.ok = m[2]->get<bool>();
  r.error = opt_text(m[3]);
  r.state = opt_text(m[4]);
  r.vpnIp = opt_text(m[5]);
  if (m[6] != nullptr) r.data = *m[6];
  return r;
}

Expected<ServiceEvent> read_service_event(const json& value) {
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
  if (m[5] != nullptr) e.fatal = m[5]->get<bool>();
  e.text = opt_text(m[6]);
  e.url = opt_text(m[7]);
  e.bytesIn = opt_count(m[8]);
  e.bytesOut = opt_count(m[9]);
  e.packetsIn = opt_count(m[10]);
  e.packetsOut = opt_count(m[11]);
  return e;
}

Expected<HelloReply> read_hello_reply(const json& value) {
  static constexpr std::array<Member, 2> kMembers{{
      {"lease_id", Kind::kText, true},
      {"stale_lease_found", Kind::kFlag, true},
  }};
  auto s = collect(value, "struct HelloReply", kMembers);
  if (!s) return unexpected(std::move(s).error());
  return HelloReply{text((*s)[0]), (*s)[1]->get<bool>()};
}

Expected<VpnStats> read_vpn_stats(const json& value) {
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
  return VpnStats{m[0]->get<std::uint64_t>(), m[1]->get<std::uint64_t>(), m[2]->get<std::uint64_t>(),
                  m[3]->get<std::uint64_t>(), m[4]->get<std::int64_t>()};
}

Expected<VpnConnInfo> read_vpn_conn_info(const json& value) {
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
  return VpnConnInfo{m[0]->get<bool>(), text(m[1]), text(m[2]), text(m[3]), text(m[4])};
}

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
