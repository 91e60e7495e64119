// The key-set cache of the access-token verification, with its ages on a
// monotonic clock: refetched at 3600 s, fetch attempts at least 6 s apart,
// unusable after 7200 s.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "auth/jwt.h"
#include "auth/user_info.h"
#include "runtime/async_shared.h"
#include "util/expected.h"

namespace pallacor::auth {

struct AuthManager;

inline constexpr std::chrono::seconds kJwksRefetchAge{3600};
inline constexpr std::chrono::seconds kJwksAttemptSpacing{6};
inline constexpr std::chrono::seconds kJwksHardExpiry{7200};

struct JwksCache {
  using Instant = std::chrono::steady_clock::time_point;
  std::vector<JwksKey> keys;
  std::optional<Instant> fetched_at;
  std::optional<Instant> last_attempt;

  bool is_stale(Instant now) const;         // never fetched, or at least 3600 s old
  bool attempt_allowed(Instant now) const;  // no attempt yet, or more than 6 s since it
  bool is_hard_expired(Instant now) const;  // never fetched, or more than 7200 s old
};

using SharedJwksCache = runtime::AsyncShared<JwksCache>;

// Verifies an access token against the provider's key set, fetching it when
// needed; the caller holds the session's lock.
boost::asio::awaitable<Expected<UserInfo>> verify_access_token(const AuthManager& auth, std::string token);

// Brings the cache up to date as far as the spacing and the provider allow.
boost::asio::awaitable<Expected<void>> refresh_jwks(const AuthManager& auth);

// One attempt at "{oidc_base}/certs".
boost::asio::awaitable<Expected<std::vector<JwksKey>>> fetch_jwks(const AuthManager& auth);

}  // namespace pallacor::auth
