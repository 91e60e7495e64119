/*
 * Builds the sign-in session and changes its state through free functions that take no lock, so a
 * caller that shares the session must hold its lock already. Tokens and the pending browser
 * sign-in are cleared separately: reset_session leaves a running sign-in alone, and
 * clear_pending_login only looks at the access token to settle signed_in.
 */
#include "auth/auth_manager.h"

#include <limits>
#include <stdexcept>

#include "lib/fatal_stop.h"
#include "brand/product_name.h"
#include "lib/ui_language.h"

namespace pallacor::auth {

namespace {
constexpr std::chrono::milliseconds kIdpConnectTimeout{5000};
constexpr std::chrono::milliseconds kIdpTotalTimeout{15000};
}  // namespace

AuthManager auth_manager_new(const brand::KeycloakConfig& keycloak, std::optional<std::string> acr_values,
                             boost::asio::any_io_executor blocking_pool, AuthEnvironment env) {
  AuthManager a;
  a.keycloak_url = keycloak.url;
  a.realm = keycloak.realm;
  a.client_id = keycloak.client_id;
  a.redirect_uri = keycloak.redirect_uri;
  a.oidc_base = keycloak.url + "/realms/" + keycloak.realm + "/protocol/openid-connect";
  a.expected_issuer = keycloak.url + "/realms/" + keycloak.realm;
  a.acr_values = std::move(acr_values);

  // A copy, since env moves into the session as a whole further down; both timeouts replace
  // whatever the caller set.
  http::ClientOptions options = env.idp_client_options;
  options.connect_timeout = kIdpConnectTimeout;
  options.total_timeout = kIdpTotalTimeout;
  try {
    a.idp_client = std::make_shared<http::HttpClient>(std::move(blocking_pool), std::move(options));
  } catch (const std::exception&) {
    lib::fatal_stop("HTTP client (TLS backend) must initialise");
  }
  a.jwks = std::make_shared<SharedJwksCache>();
  if (!env.make_proof) env.make_proof = device_key_proofs();
  if (!env.page_context) {
    env.page_context = [] {
      return pkce::PageContext{lib::detect_ui_language() == lib::UiLanguage::En, brand::product_name()};
    };
  }
  a.env = std::move(env);
  return a;
}

// signed_in and refresh_failures keep their values, so a caller that ends the session has to
// settle those itself.
void reset_session(AuthManager& auth) {
  auth.access_token.reset();
  auth.refresh_token.reset();
  auth.token_type.reset();
  auth.id_token.reset();
  auth.user.reset();
  auth.expires_at_ms.reset();
}

std::string auth_scheme(const AuthManager& auth) {
  if (auth.token_type && auth.token_type->size() == 4) {
    bool dpop = true;
    // The size test above keeps the index in range. Only A to Z are folded, so "DPOP" matches
    // whatever the locale.
    for (std::size_t i = 0; i < 4; ++i) {
      char c = (*auth.token_type)[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      dpop = dpop && c == "dpop"[i];
    }
    if (dpop) return "DPoP";
  }
  return "Bearer";
}

std::uint64_t now_unix_ms(const util::Clock& clock) {
  const std::int64_t ms = clock.now_unix_ms();
  // A negative time cast straight to unsigned would become a huge one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void clear_pending_login(AuthManager& auth) {
  auth.login_in_progress = false;
  auth.pending_auth_url.reset();
  // The sender goes after its one signal, so a repeated call sends nothing.
  if (auth.login_cancel) {
    auth.login_cancel->send(CancelSignal{});
    auth.login_cancel.reset();
  }
  if (!auth.access_token) auth.signed_in = false;
}

void abandon_pending_login(AuthManager& auth, std::string error) {
  // Recorded first, because clear_pending_login resets pending_auth_url.
  if (auth.pending_auth_url) auth.abandoned_login = AuthManager::AbandonedLogin{*auth.pending_auth_url, std::move(error)};
  clear_pending_login(auth);
}

}  // namespace pallacor::auth
