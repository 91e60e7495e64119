// Opens the sign-in pages that the VPN service asks for, but only on the
// brand's own hosts: the service relays what the VPN server sends, and a
// URL elsewhere could lead the user to a look-alike sign-in page.
#pragma once

#include <memory>
#include <string_view>

#include "brand/brand_config.h"
#include "lib/app_handle.h"
#include "util/expected.h"

namespace pallacor::vpn {

// Success when the page was opened; "vpn.web_auth_refused" for a text that
// is no URL or a URL off the brand's hosts; "auth.browser_open_failed: ..."
// when the system opener failed.
Expected<void> open_web_auth_url(lib::AppHandle& app, const brand::BrandConfig& brand, std::string_view url);

}  // namespace pallacor::vpn
