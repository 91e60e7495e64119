// The records in which the gateway client reads the gateway's JSON answers.
//
// Reading rules shared by every record: the body is one JSON value with only
// white space after it; members may come in any order and are compared
// exactly; a member a record does not list is skipped whatever its value; a
// listed member given twice, a missing required member, or a value of the
// wrong kind (null included, except for optional members) makes the answer
// unreadable, also inside nested records and list elements; counts are
// integers written without fraction or exponent, within their range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rdp/wire_file.h"
#include "util/expected.h"

namespace pallacor::ccd {

struct Session {
  std::optional<std::string> remote_addr;
};

struct DiagResponse {
  std::string diag;
};

struct ConfigResponse {
  bool ok = false;
  std::optional<std::string> config;
};

struct ServerCheck {
  bool ok = false;
  std::optional<std::string> reason;
};

struct ServerPreflight {
  ServerCheck permission;
  ServerCheck device;
  ServerCheck config;
  ServerCheck routes;
};

struct Device {
  std::string slug;
  std::string name;
  std::string platform;
  std::string key_protection;
  bool warning = false;
  std::string first_seen;
  std::string last_seen;
  bool current = false;
  std::optional<bool> allowed;
};

struct DeviceList {
  std::vector<Device> devices;
  std::optional<std::uint32_t> limit;
  std::optional<bool> allowlist_active;
};

using WireFile = rdp::WireFile;

struct WireList {
  std::optional<bool> ok;
  std::vector<std::string> tenants;  // default empty
  std::vector<WireFile> files;       // default empty
};

// Reads one whole answer body as the record T (any of the records above).
// The error is the reader's message with its line and column.
template <class T>
Expected<T> read_record(std::string_view body);
template <>
Expected<Session> read_record<Session>(std::string_view body);
template <>
Expected<DiagResponse> read_record<DiagResponse>(std::string_view body);
template <>
Expected<ConfigResponse> read_record<ConfigResponse>(std::string_view body);
template <>
Expected<ServerCheck> read_record<ServerCheck>(std::string_view body);
template <>
Expected<ServerPreflight> read_record<ServerPreflight>(std::string_view body);
template <>
Expected<Device> read_record<Device>(std::string_view body);
template <>
Expected<DeviceList> read_record<DeviceList>(std::string_view body);
template <>
Expected<WireFile> read_record<WireFile>(std::string_view body);
template <>
Expected<WireList> read_record<WireList>(std::string_view body);

// Appends the user-interface form of a device: {slug, name, platform,
// keyProtection, warning, firstSeen, lastSeen, current, allowed} in this
// order, `allowed` null when the gateway sent none.
void write_device(const Device& device, std::string& out);

}  // namespace pallacor::ccd
