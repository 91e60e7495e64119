// The two gateway calls of every VPN connect: the OpenVPN profile from the
// profile endpoint, and the routes push to the CCD endpoint whose answer
// sets the web applications and split DNS. Neither repeats itself; the
// connect sequence repeats each once after a token refresh.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "ccd/ccd_client.h"
#include "util/expected.h"

namespace pallacor::ccd {

// GETs the profile and returns it as the gateway sent it (the connect
// sequence cleans it for the VPN service with `vpn::prepare_profile`). The
// profile is kept in memory only. Errors: "ccd.no_config_endpoint", "ccd.unreachable: ...",
// "ccd.rate_limited", a refusal code, a 401 reading, "ccd.config_failed:
// <status> <reason phrase>", "ccd.config_invalid[: ...]".
boost::asio::awaitable<Expected<std::string>> fetch_vpn_config(const CcdClient& client, std::string access_token,
                                                               std::string scheme);

// POSTs without a body to the CCD endpoint. A JSON answer replaces the
// web-application and split-DNS state and is recorded as "last_ccd"; a 2xx
// answer that is no JSON succeeds and changes nothing. Errors:
// "ccd.unreachable: ...", a 401 reading, "ccd.routes_failed: <status>
// <reason phrase>".
boost::asio::awaitable<Expected<void>> push_ccd_routes(const CcdClient& client, std::string access_token,
                                                       std::string scheme);

}  // namespace pallacor::ccd
