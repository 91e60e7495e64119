#include "auth/with_token_refresh.h"

#include "auth/refresh.h"
#include "lib/log.h"

namespace pallacor::auth {
namespace asio = boost::asio;

namespace {
auto logger() { return log::target("zelvo_gateway_lib::commands"); }
}  // namespace

asio::awaitable<Expected<GatewayCredentials>> session_credentials(SharedAuthManager& auth) {
  auto guard = co_await auth.mutex.lock();
  if (!auth.value.access_token) co_return unexpected("auth.not_authenticated");
  co_return GatewayCredentials{*auth.value.access_token, auth_scheme(auth.value)};
}

asio::awaitable<Expected<GatewayCredentials>> refreshed_credentials(SharedAuthManager& auth) {
  logger()->info("[auth] token expired at the CCD API, refreshing");
  // Held for the whole refresh: concurrent callers that met the same expiry
  // queue here and find fresh tokens instead of spending the refresh token
  // again.
  auto guard = co_await auth.mutex.lock();
  auto refreshed = co_await refresh_tokens(auth.value);
  if (!refreshed) {
    logger()->warn("[auth] refresh failed: {}", refreshed.error());
    // Only a refresh that ended the session drops the access token.
    if (!auth.value.access_token) co_return unexpected("auth.session_expired");
    co_return unexpected("auth.idp_unreachable");
  }
  co_return GatewayCredentials{auth.value.access_token.value_or(""), auth_scheme(auth.value)};
}

}  // namespace pallacor::auth
