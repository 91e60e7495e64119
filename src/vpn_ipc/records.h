// The records the VPN service writes on its pipe: replies, unsolicited
// events, and the three result records carried in a reply's "data".
//
// Reading is strict: unknown members are skipped, but a listed member given
// twice, a missing required member, null for a required member or a value of
// the wrong JSON kind makes the whole value unreadable. Each record may also
// be given as an array of its member values in declaration order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "util/expected.h"
#include "util/json_reader.h"

namespace pallacor::vpn_ipc {

struct ServiceReply {
  std::string id;
  std::string reply;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> state;
  std::optional<std::string> vpnIp;
  std::optional<util::JsonNode> data;  // never holds null: null means absent
};

struct ServiceEvent {
  std::string event;
  std::optional<std::string> state;
  std::optional<std::string> info;
  std::optional<std::string> name;
  std::optional<std::string> vpnIp;
  std::optional<bool> fatal;
  std::optional<std::string> text;
  std::optional<std::string> url;
  std::optional<std::uint64_t> bytesIn;
  std::optional<std::uint64_t> bytesOut;
  std::optional<std::uint64_t> packetsIn;
  std::optional<std::uint64_t> packetsOut;
  // Not on the wire: the number of the pipe connection that delivered the
  // event (set by the pipe client's reader; 0 for an event made elsewhere).
  std::uint64_t connection = 0;

  bool operator==(const ServiceEvent&) const = default;
};

struct HelloReply {
  std::string lease_id;
  bool stale_lease_found = false;

  bool operator==(const HelloReply&) const = default;
};

struct VpnStats {
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t packetsIn = 0;
  std::uint64_t packetsOut = 0;
  // Time since the last received packet in 1/1024 s; negative when unknown.
  std::int64_t lastPacketReceived = 0;

  bool operator==(const VpnStats&) const = default;
};

struct VpnConnInfo {
  bool defined = false;
  std::string serverHost;
  std::string serverIp;
  std::string vpnIp4;
  std::string gw4;

  bool operator==(const VpnConnInfo&) const = default;
};

// How record text is parsed: a repeated member is refused by the record
// readers only when the record lists its name, so the parser keeps them.
inline const util::JsonReadOptions kRecordParseOptions{.reject_duplicate_keys = false};

// Each reader takes an already parsed value (parsed with
// kRecordParseOptions); the error is the reader's text with the line and
// column of the fault.
Expected<ServiceReply> read_service_reply(const util::JsonNode& value);
Expected<ServiceEvent> read_service_event(const util::JsonNode& value);
Expected<HelloReply> read_hello_reply(const util::JsonNode& value);
Expected<VpnStats> read_vpn_stats(const util::JsonNode& value);
Expected<VpnConnInfo> read_vpn_conn_info(const util::JsonNode& value);

// The user interface's form of the counters: exactly the five members, under
// the names the service uses, in declaration order; cannot fail.
nlohmann::ordered_json serialize_vpn_stats(const VpnStats& stats);

}  // namespace pallacor::vpn_ipc
