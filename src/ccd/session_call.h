// GET "/api/session": the address under which the gateway sees this client
// while a tunnel is up (the link telemetry shows it).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "util/expected.h"

namespace pallacor::ccd {

// The session record, or: the error of endpoint_url, "auth.dpop_proof_failed:
// ...", "ccd.session_unreachable: <e>", a 401 decision,
// "ccd.session_not_supported" (404), "ccd.session_failed: <status number>",
// "ccd.session_invalid: <e>".
boost::asio::awaitable<Expected<Session>> get_session(const CcdClient& client, std::string_view access_token,
                                                      std::string_view scheme);

}  // namespace pallacor::ccd
