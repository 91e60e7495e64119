// The unauthenticated reachability probe: GET "/health" on the CCD endpoint's
// host, on the default port of its scheme.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "ccd/ccd_client.h"
#include "util/expected.h"

namespace pallacor::ccd {

// "{scheme}://{host}/health" of a CCD endpoint: its port and path are not
// used. Errors: "invalid CCD URL: <e>", "CCD URL has no host".
Expected<std::string> health_url(std::string_view ccd_endpoint);

// Success on any 2xx (the body is not read). Errors: those of health_url,
// "timeout", "connection refused" (making the connection failed, whatever
// the reason), "network error: <e>", "HTTP <status number>".
boost::asio::awaitable<Expected<void>> check_health(const CcdClient& client);

}  // namespace pallacor::ccd
