// Renewal of the session's tokens with the refresh-token grant. Every holder
// of the session calls it (the background loop, gateway calls answered with
// "auth.token_expired"); the session's lock orders them, and the freshness
// rule turns all but the first of a burst into no-ops.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

#include "auth/auth_manager.h"
#include "auth/user_info.h"
#include "util/expected.h"

namespace pallacor::auth {

// A refresh starts only when the access token has at most this long left.
inline constexpr std::uint64_t kRefreshMarginMs = 60'000;

// Whether the provider has ended the session: a 4xx naming invalid_grant,
// invalid_client or unauthorized_client. Anything else (a 5xx whatever its
// body says, other error names) may pass and keeps the session.
bool is_refresh_refusal(std::uint16_t status, std::string_view error_name);

// Refreshes the tokens; the caller holds the session's lock for the whole
// call. Returns the signed-in user, or an error string:
//   "auth.no_refresh_token", "auth.dpop_proof_failed: ...",
//   "auth.idp_unreachable" (session kept, failure counted),
//   "auth.logged_out", "auth.token_response_invalid: ..." (nothing changed),
//   "auth.token_verification_failed", "auth.session_expired" (session ended:
//   tokens dropped, flow logged_out, the background logout started).
// A caller tells an ended session from a failed attempt by the access token:
// only an ended session leaves it absent.
boost::asio::awaitable<Expected<UserInfo>> refresh_tokens(AuthManager& auth);

}  // namespace pallacor::auth
