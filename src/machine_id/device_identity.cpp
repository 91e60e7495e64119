/*
 * Gathers what describes this device and writes it as JSON in two forms, a header value and an
 * object for a request body. Collection reads through replaceable functions, and the overload
 * without sources plugs in the process's own. Both writers work from the finished struct alone and
 * leave out the machine identifier when there is none.
 */
#include "machine_id/device_identity.h"

#include <cstdio>

#include "device_key/shared_device_key.h"
#include "machine_id/machine_id.h"
#include "platform/host/host_name.h"
#include "util/utf8.h"

namespace pallacor::machine_id {

namespace {

void append_u_escape(std::uint16_t unit, std::string& out) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", unit);
  out += text;
}

// Every character outside printable ASCII as \uXXXX per UTF-16 unit, the
// high surrogate first. The JSON writer has already turned bytes that are
// not UTF-8 into U+FFFD, so every position decodes.
std::string escape_outside_printable_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = util::decode_utf8_at(text, pos);
    const char32_t cp = c ? c->code_point : U'\uFFFD';
    // A position that does not decode still advances by one byte, so the loop ends on any input.
    pos += c ? c->length : 1;
    if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(static_cast<char>(cp));
    } else if (cp <= 0xFFFF) {
      append_u_escape(static_cast<std::uint16_t>(cp), out);
    } else {
      const char32_t v = cp - 0x10000;
      append_u_escape(static_cast<std::uint16_t>(0xD800 + (v >> 10)), out);
      append_u_escape(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)), out);
    }
  }
  return out;
}

}  // namespace

const IdentitySources& process_identity_sources() {
  // The key, the identifier and the host name are held as functions, so they are looked up at each
  // collection; only the platform name is fixed when this is built.
  static const IdentitySources sources{
      [] { return device_key::shared_device_key(); },
      []() -> platform::machine_id::MachineGuidSource& { return platform::machine_id::system_machine_guid(); },
      [] { return platform::host::host_name(); },
      platform::machine_id::platform_name(),
  };
  return sources;
}

Expected<DeviceIdentity> collect_device_identity(const IdentitySources& sources, std::string_view machine_id_key) {
  auto key = sources.device_key();
  // Only a key failure ends the collection; a machine identifier that cannot be derived just
  // leaves its field empty.
  if (!key) return unexpected(std::move(key.error()));
  DeviceIdentity identity;
  identity.machine_id = derive_machine_id(sources.machine_guid(), machine_id_key);
  identity.name = sources.host_name();
  identity.key_protection = std::string(device_key::key_protection_name((*key)->protection()));
  identity.platform = std::string(sources.platform);
  return identity;
}

Expected<DeviceIdentity> collect_device_identity(std::string_view machine_id_key) {
  return collect_device_identity(process_identity_sources(), machine_id_key);
}

std::string device_identity_header(const DeviceIdentity& identity) {
  util::JsonRecord record = util::JsonRecord::object();
  if (identity.machine_id) record["machine_id"] = *identity.machine_id;
  record["name"] = identity.name;
  record["platform"] = identity.platform;
  record["key_protection"] = identity.key_protection;
  return escape_outside_printable_ascii(util::to_text(record));
}

util::JsonValue device_identity_object(const DeviceIdentity& identity) {
  util::JsonValue value = util::JsonValue::object();
  if (identity.machine_id) value["machine_id"] = *identity.machine_id;
  value["name"] = identity.name;
  value["platform"] = identity.platform;
  value["key_protection"] = identity.key_protection;
  return value;
}

}  // namespace pallacor::machine_id
