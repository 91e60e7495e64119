// What the gateway's routes answer may put into the web-application and
// split-DNS state. The answer comes from outside, and its urls are later
// opened in the browser and its domains handed to the resolver, so only
// https urls of plain domain names and well-formed domain names pass.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/json.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::web_apps {

inline constexpr std::size_t kMaxWebApps = 20;
inline constexpr std::size_t kMaxNameChars = 40;  // Unicode scalar values
inline constexpr std::size_t kMaxUrlBytes = 300;

// A lower-case DNS name of at least two labels: 1 to 253 bytes, labels of 1
// to 63 bytes of a-z, 0-9 and "-" (not at either end), and at least one
// letter somewhere, so a dotted address is no domain name.
bool is_valid_domain_name(std::string_view text);

// The web applications ("web_apps"), split-DNS server ("dns") and domains
// ("split_domains") of a routes answer. Never fails: a malformed web-app
// entry is dropped with a warning, anything else unusable silently; split
// DNS needs a dotted IPv4 server and at least one valid domain.
WebAppsConfig parse_web_apps(const util::JsonValue& answer);

}  // namespace pallacor::web_apps
