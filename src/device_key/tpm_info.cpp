/*
 * Turns the numeric answers of the TPM query into the words that logs and diagnostics carry, and
 * those into JSON. Without a TPM that is present, the lookup returns early and leaves interface
 * and platform unset.
 */
#include "device_key/tpm_info.h"

#include <cstdio>

#include "util/trim.h"

namespace pallacor::device_key {

namespace {

std::string interface_name(std::uint32_t type) {
  switch (type) {
    case 1:
      return "tis";
    case 2:
      return "trustzone";
    case 3:
      return "hardware";
    case 4:
      return "emulator";
    case 5:
      return "spb";
    default:
      return "unknown";
  }
}

}  // namespace

TpmInfo tpm_info(platform::keystore::TpmDeviceQuery& query) {
  using Status = platform::keystore::TpmDeviceReport::Status;
  const auto report = query.query();
  TpmInfo info;
  switch (report.status) {
    case Status::not_found:
      info.version = "none";
      return info;
    case Status::failed: {
      char text[24];
      // Padded to eight digits: code 5 gives "TBS 0x00000005", 14 characters and the terminator,
      // within the 24 bytes.
      std::snprintf(text, sizeof text, "TBS 0x%08x", report.error_code);
      info.version = "unknown";
      info.error = text;
      return info;
    }
    case Status::present:
      break;
  }
  info.version = report.version == 1 ? "1.2" : report.version == 2 ? "2.0" : "unknown";
  info.interface = interface_name(report.interface_type);
  // A platform text of nothing but white space counts as absent.
  std::string platform(util::trim_white_space(query.platform_type()));
  if (!platform.empty()) info.platform = std::move(platform);
  return info;
}

util::JsonValue tpm_info_json(const TpmInfo& info) {
  util::JsonValue json = util::JsonValue::object();
  json["version"] = info.version;
  // Unset fields are left out of the object, not written as null.
  if (info.interface) json["interface"] = *info.interface;
  if (info.platform) json["platform"] = *info.platform;
  if (info.error) json["error"] = *info.error;
  return json;
}

}  // namespace pallacor::device_key
