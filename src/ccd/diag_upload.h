// POST of an encrypted diagnostics bundle to the gateway. The bundle is
// already encrypted for the gateway's recipient key; it goes as is.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "util/expected.h"

namespace pallacor::ccd {

// Posts `bundle` to `url` with "X-Gateway-Diag" (the bundle's diagnostics
// identifier) and "X-Gateway-Diag-Key" (the recipient key's identifier).
// Errors: "auth.dpop_proof_failed: ...", "diag.unreachable: <e>", a 401
// decision, "diag.rejected: <status and reason phrase> <first 200 characters
// of the body>", "diag.response_invalid: <e>".
boost::asio::awaitable<Expected<DiagResponse>> upload_diagnostics(const CcdClient& client,
                                                                  std::string_view access_token,
                                                                  std::string_view scheme, std::string url,
                                                                  std::string diag_id, std::string key_id,
                                                                  std::string bundle);

}  // namespace pallacor::ccd
