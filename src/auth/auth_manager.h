// The one sign-in session of the process. It lives in memory only: nothing
// of it is written anywhere, so every start begins signed out.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/jwks_cache.h"
#include "auth/token_endpoint.h"
#include "auth/user_info.h"
#include "brand/brand_config.h"
#include "http/http_client.h"
#include "lib/app_handle.h"
#include "runtime/async_shared.h"
#include "pkce/loopback_pages.h"
#include "runtime/oneshot.h"
#include "runtime/timer_clock.h"
#include "util/clock.h"

namespace pallacor::auth {

// The value of the cancel channel: sending it is the cancel signal.
struct CancelSignal {};
using LoginCancelSender = runtime::OneshotSender<CancelSignal>;

// What the session takes from its surroundings; tests replace each piece.
struct AuthEnvironment {
  const util::Clock* clock = &util::system_clock();
  // What the sign-in's deadline waits on.
  const runtime::TimerClock* timer_clock = &runtime::system_timer_clock();
  // DPoP proofs for the token endpoint (the device key's by default).
  ProofMaker make_proof;
  // Language and product name of the loopback result pages.
  std::function<pkce::PageContext()> page_context;
  // Brings the main window to the front after a sign-in; run on the main
  // thread.
  std::function<void(lib::AppHandle&)> restore_main_window;
  // Starts the background sign-out after the provider refused a refresh;
  // must return at once (the caller holds the session's lock).
  std::function<void()> end_refused_session;
  // Test only: trust for a local identity provider's certificate.
  http::ClientOptions idp_client_options;
};

struct AuthManager {
  std::string keycloak_url;
  std::string realm;
  std::string client_id;
  std::string redirect_uri;     // reported only; sign-in uses its loopback URI
  std::string oidc_base;        // "{url}/realms/{realm}/protocol/openid-connect"
  std::string expected_issuer;  // "{url}/realms/{realm}"
  std::optional<std::string> acr_values;

  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::string> token_type;
  std::optional<UserInfo> user;
  std::optional<std::uint64_t> expires_at_ms;
  std::uint32_t refresh_failures = 0;

  bool signed_in = false;
  bool login_in_progress = false;
  std::optional<std::string> pending_auth_url;
  std::optional<LoginCancelSender> login_cancel;
  // The attempt whose page could not be shown (its page address) and the
  // error that ended it, so that its completion reports that error instead
  // of a cancel by the user.
  struct AbandonedLogin {
    std::string auth_url;
    std::string error;
  };
  std::optional<AbandonedLogin> abandoned_login;

  std::shared_ptr<http::HttpClient> idp_client;
  std::shared_ptr<SharedJwksCache> jwks;

  AuthEnvironment env;
};

using SharedAuthManager = runtime::AsyncShared<AuthManager>;

// Builds the session from the brand's identity-provider section. Stops the
// process with "HTTP client (TLS backend) must initialise" when the HTTP
// client cannot be built.
AuthManager auth_manager_new(const brand::KeycloakConfig& keycloak, std::optional<std::string> acr_values,
                             boost::asio::any_io_executor blocking_pool, AuthEnvironment env = {});

// Drops the tokens, the user and the expiry; nothing else.
void reset_session(AuthManager& auth);

// "DPoP" when the token type is "dpop" in any letter case, else "Bearer".
std::string auth_scheme(const AuthManager& auth);

// Milliseconds since 1970 (0 before 1970).
std::uint64_t now_unix_ms(const util::Clock& clock = util::system_clock());

// Ends a running browser sign-in's bookkeeping: not in progress, no pending
// URL, the listener told to stop, and signed out unless an earlier session's
// access token is held.
void clear_pending_login(AuthManager& auth);

// Ends the pending sign-in as clear_pending_login does, because its page
// could not be shown: its completion reports `error` (the auth flow turns
// error) instead of a cancelled sign-in.
void abandon_pending_login(AuthManager& auth, std::string error);

}  // namespace pallacor::auth
