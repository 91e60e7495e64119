// A gateway call made with the session's access token, repeated once after a
// token refresh when the gateway says the token expired. Gateway calls never
// repeat themselves; this is the one place that does, so a call is made at
// most twice however the gateway answers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "auth/auth_manager.h"
#include "util/expected.h"

namespace pallacor::auth {

// The credentials of one gateway call, copied out of the session so that its
// lock is not held while the call runs.
struct GatewayCredentials {
  std::string access_token;
  std::string scheme;  // "DPoP" or "Bearer"
};

// The session's access token and scheme; "auth.not_authenticated" without
// an access token.
boost::asio::awaitable<Expected<GatewayCredentials>> session_credentials(SharedAuthManager& auth);

// Refreshes the tokens under the session's lock and returns the new
// credentials; "auth.session_expired" when the refresh ended the session,
// "auth.idp_unreachable" for any other failure.
boost::asio::awaitable<Expected<GatewayCredentials>> refreshed_credentials(SharedAuthManager& auth);

// Runs `call(access_token, scheme)`, a coroutine that yields Expected<T>.
// When it fails with exactly "auth.token_expired" the tokens are refreshed
// and the call made once more, and that outcome is final. Without an access
// token it fails with "auth.not_authenticated" and makes no call.
//
// g++ 12 destroys a capturing lambda written inside a co_await expression
// twice: name the callable first, then co_await with_token_refresh(auth,
// std::move(call)).
template <class Call>
auto with_token_refresh(std::shared_ptr<SharedAuthManager> auth, Call call)
    -> std::invoke_result_t<Call&, std::string, std::string> {
  auto credentials = co_await session_credentials(*auth);
  if (!credentials) co_return unexpected(std::move(credentials).error());
  auto first = co_await call(std::move(credentials->access_token), std::move(credentials->scheme));
  if (first || first.error() != "auth.token_expired") co_return std::move(first);

  auto renewed = co_await refreshed_credentials(*auth);
  if (!renewed) co_return unexpected(std::move(renewed).error());
  co_return co_await call(std::move(renewed->access_token), std::move(renewed->scheme));
}

}  // namespace pallacor::auth
