// The gateway's registry of the user's devices: listing it and removing one
// entry. Neither call logs anything of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "util/expected.h"

namespace pallacor::ccd {

// A slug the removal accepts: non-empty, only a-z and 0-9. It becomes a path
// segment unescaped, so nothing else may reach the URL.
bool is_valid_device_slug(std::string_view slug);

// GET "/api/devices". Errors: the error of endpoint_url,
// "auth.dpop_proof_failed: ...", "devices.unreachable: <e>", a 401 decision,
// "devices.not_supported" (404), "devices.list_invalid: <e>",
// "devices.list_failed: <status number>".
boost::asio::awaitable<Expected<DeviceList>> list_devices(const CcdClient& client, std::string_view access_token,
                                                          std::string_view scheme);

// DELETE "/api/devices/<slug>". Errors: "devices.invalid_slug" (nothing is
// sent), the error of endpoint_url, "auth.dpop_proof_failed: ...",
// "devices.unreachable: <e>", a 401 decision, "devices.not_registered" (404),
// "devices.remove_failed: <status number>".
boost::asio::awaitable<Expected<void>> remove_device(const CcdClient& client, std::string_view access_token,
                                                     std::string_view scheme, std::string_view slug);

}  // namespace pallacor::ccd
