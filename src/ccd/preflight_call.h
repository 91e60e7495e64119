// GET "/api/preflight": the gateway's own verdict on this user and device
// (permission, device, profile, routes), judged for the device described in
// the "X-Device" header.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "machine_id/device_identity.h"
#include "util/expected.h"

namespace pallacor::ccd {

// The gateway's verdict; none when no profile endpoint is configured (no
// request is made) or the gateway answers 404 (it offers no preflight).
// Errors: the error of endpoint_url, "auth.dpop_proof_failed: ...", a 401
// decision, "ccd.rate_limited" (429), "preflight.unreachable: <e>" for a
// transport failure or an unreadable answer, "preflight.unreachable: HTTP
// <status number>" for any other status.
boost::asio::awaitable<Expected<std::optional<ServerPreflight>>> server_preflight(
    const CcdClient& client, std::string_view access_token, std::string_view scheme,
    const std::optional<machine_id::DeviceIdentity>& device);

}  // namespace pallacor::ccd
