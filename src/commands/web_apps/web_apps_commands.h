// The web application commands of the interface: the list of the company's
// web applications and opening one in the default browser. Both show the
// applications only while the tunnel is up.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/opener/url_opener.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands::web_apps {

struct WebAppsCall {
  std::shared_ptr<vpn::SharedVpnManager> vpn;           // "vpn"
  std::shared_ptr<platform::opener::UrlOpener> opener;  // web_app_open only
};

// [{"id", "name", "host"}, ...] as a JSON text; "[]" unless connected.
boost::asio::awaitable<Expected<std::string>> web_apps_list(WebAppsCall call);

// "null" once the url is handed to the browser. Errors:
// "web_apps.not_connected", "web_apps.unknown", "web_apps.open_failed[: <e>]".
boost::asio::awaitable<Expected<std::string>> web_app_open(WebAppsCall call, std::uint32_t id);

}  // namespace pallacor::commands::web_apps
