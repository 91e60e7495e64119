/*
 * Verifies access tokens against a cached copy of the provider's key set and decides when to fetch
 * it anew. verify_access_token looks at the cache and calls refresh_jwks when keys are old or
 * missing; that applies the spacing and the hard expiry and leaves the request itself to
 * fetch_jwks. All three work on auth.jwks and hold its lock in short scopes that end before the
 * next function is called, since that one locks it again.
 */
#include "auth/jwks_cache.h"

#include "auth/auth_manager.h"
#include "auth/jws.h"
#include "lib/log.h"

namespace pallacor::auth {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::auth"); }

JwksCache::Instant steady_now(const AuthManager& auth) { return auth.env.clock->steady_now(); }

JwtExpectations expectations(const AuthManager& auth) {
  return JwtExpectations{auth.client_id, auth.expected_issuer, auth.env.clock->now_unix_s()};
}

}  // namespace

// From 3600 s up to and including 7200 s the keys are stale but still usable, which is the span in
// which a failed refresh can be bridged.
bool JwksCache::is_stale(Instant now) const { return !fetched_at || now - *fetched_at >= kJwksRefetchAge; }
bool JwksCache::attempt_allowed(Instant now) const {
  // After an attempt at second 100, one at second 106 is still refused.
  return !last_attempt || now - *last_attempt > kJwksAttemptSpacing;
}
bool JwksCache::is_hard_expired(Instant now) const { return !fetched_at || now - *fetched_at > kJwksHardExpiry; }

boost::asio::awaitable<Expected<std::vector<JwksKey>>> fetch_jwks(const AuthManager& auth) {
  using Result = Expected<std::vector<JwksKey>>;
  const std::string url = auth.oidc_base + "/certs";
  auto shared = auth.jwks;
  {
    // Stamped before the request, so a failed attempt counts for the spacing too.
    auto guard = co_await shared->mutex.lock();
    shared->value.last_attempt = steady_now(auth);
  }
  http::Request request;
  request.method = "GET";
  request.url = url;
  auto answer = co_await auth.idp_client->send(std::move(request));
  if (!answer) co_return Result(unexpected("JWKS fetch failed: " + answer.error().message));
  if (answer->body_state != http::BodyState::complete) {
    co_return Result(unexpected("JWKS parse failed: " + answer->body_error));
  }
  // The status is not examined: a valid key-set document is taken whatever it.
  auto keys = parse_jwks(answer->body);
  if (!keys) co_return Result(unexpected("JWKS parse failed: " + keys.error()));
  {
    // The lock is not held during the request. Keys and age change together and only after a good
    // parse, so a failed fetch leaves the old keys with their old age.
    auto guard = co_await shared->mutex.lock();
    shared->value.keys = *keys;
    shared->value.fetched_at = steady_now(auth);
  }
  co_return Result(std::move(*keys));
}

// Success does not mean that new keys arrived: it is also the answer when the spacing held the
// attempt back, or the fetch failed, while the cached keys are not yet hard-expired.
boost::asio::awaitable<Expected<void>> refresh_jwks(const AuthManager& auth) {
  auto shared = auth.jwks;
  bool allowed = false;
  {
    auto guard = co_await shared->mutex.lock();
    allowed = shared->value.attempt_allowed(steady_now(auth));
    if (!allowed && shared->value.is_hard_expired(steady_now(auth))) {
      co_return Expected<void>(unexpected("JWKS refresh rate-limited and cache hard-expired"));
    }
  }
  if (!allowed) co_return Expected<void>();
  auto fetched = co_await fetch_jwks(auth);
  if (fetched) co_return Expected<void>();
  {
    // The age is taken again because the request itself takes time: keys 7195 s old at its start
    // are past the limit if it fails ten seconds later.
    auto guard = co_await shared->mutex.lock();
    if (shared->value.is_hard_expired(steady_now(auth))) {
      co_return Expected<void>(unexpected("JWKS refresh failed and cache hard-expired: " + fetched.error()));
    }
  }
  logger()->warn("[auth] JWKS refresh failed, using cached keys within grace window: {}", fetched.error());
  co_return Expected<void>();
}

boost::asio::awaitable<Expected<UserInfo>> verify_access_token(const AuthManager& auth, std::string token) {
  using Result = Expected<UserInfo>;
  auto header = decode_jws_header(token);
  if (!header) co_return Result(unexpected("Invalid JWT header: " + header.error()));

  auto shared = auth.jwks;
  bool refetch = false;
  {
    auto guard = co_await shared->mutex.lock();
    const auto& cache = shared->value;
    if (cache.is_stale(steady_now(auth))) {
      refetch = true;
    } else if (header->kid) {
      // Counts as a miss until a cached key bears the token's kid, so an unknown kid leads to a
      // refresh.
      refetch = true;
      for (const auto& k : cache.keys) {
        if (k.kid && *k.kid == *header->kid) refetch = false;
      }
    } else {
      refetch = cache.keys.empty();
    }
  }
  if (refetch) {
    auto refreshed = co_await refresh_jwks(auth);
    if (!refreshed) co_return Result(unexpected(refreshed.error()));
  }

  // Declared outside the lock's scope to be used after it; the verification replaces this empty
  // error.
  Result first = unexpected(std::string());
  {
    auto guard = co_await shared->mutex.lock();
    if (shared->value.is_hard_expired(steady_now(auth))) {
      co_return Result(unexpected("JWKS cache hard-expired and refresh unavailable"));
    }
    first = verify_jwt(expectations(auth), token, *header, shared->value.keys);
  }
  // A failure right after a refresh is final, so one call refreshes at most once.
  if (first || refetch) co_return first;

  // The provider may have rotated its keys since the cache was filled.
  logger()->warn("[auth] JWKS verify failed on cached keys, forcing refresh: {}", first.error());
  auto refreshed = co_await refresh_jwks(auth);
  if (!refreshed) co_return Result(unexpected(refreshed.error()));
  auto guard = co_await shared->mutex.lock();
  co_return verify_jwt(expectations(auth), token, *header, shared->value.keys);
}

}  // namespace pallacor::auth
