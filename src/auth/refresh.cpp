#include "auth/refresh.h"

#include "redact/mask_email.h"
#include "auth/session_claims.h"
#include "auth/token_endpoint.h"
#include "auth/token_expiry.h"
#include "flow/orchestrator.h"
#include "lib/coded_error.h"
#include "lib/log.h"

namespace pallacor::auth {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::auth"); }

// The provider no longer accepts this session: nothing of it may be used
// again, and the sign-out (VPN, provider, interface) follows in the
// background once this refresh has released the session's lock.
void end_session(AuthManager& auth) {
  reset_session(auth);
  auth.signed_in = false;
  flow::get().set_auth(flow::AuthLoggedOut{});
  if (auth.env.end_refused_session) auth.env.end_refused_session();
}

}  // namespace

bool is_refresh_refusal(std::uint16_t status, std::string_view error_name) {
  if (status < 400 || status > 499) return false;
  return error_name == "invalid_grant" || error_name == "invalid_client" || error_name == "unauthorized_client";
}

boost::asio::awaitable<Expected<UserInfo>> refresh_tokens(AuthManager& auth) {
  using Result = Expected<UserInfo>;
  if (!auth.signed_in) co_return Result(unexpected(std::string("auth.no_refresh_token")));

  const std::uint64_t now = now_unix_ms(*auth.env.clock);
  if (auth.user && auth.expires_at_ms && *auth.expires_at_ms > now + kRefreshMarginMs) {
    logger()->info("[auth] refresh_tokens: token already fresh from concurrent refresh, skipping");
    co_return Result(*auth.user);
  }
  if (!auth.refresh_token) co_return Result(unexpected(std::string("auth.no_refresh_token")));

  logger()->info("[auth] Refreshing tokens");
  util::FormFields form = {
      {"grant_type", "refresh_token"}, {"client_id", auth.client_id}, {"refresh_token", *auth.refresh_token}};
  auto reply =
      co_await post_token_request(*auth.idp_client, auth.env.make_proof, auth.oidc_base + "/token", std::move(form));
  if (!reply) {
    if (reply.error().kind == TokenRequestError::Kind::Proof) {
      co_return Result(unexpected(lib::coded_error("auth.dpop_proof_failed", reply.error().message)));
    }
    ++auth.refresh_failures;
    logger()->warn("[auth] Token refresh network error (attempt #{}): {}", auth.refresh_failures,
                   reply.error().message);
    co_return Result(unexpected(std::string("auth.idp_unreachable")));
  }
  if (!auth.signed_in) co_return Result(unexpected(std::string("auth.logged_out")));

  if (reply->status >= 200 && reply->status <= 299) {
    auto tokens = read_token_response(reply->body);
    if (!tokens) co_return Result(unexpected(lib::coded_error("auth.token_response_invalid", tokens.error())));

    // Nothing is stored before the new token is known to come from our
    // provider for our client: a forged or mis-issued answer must not
    // replace a working session's identity.
    auto user = co_await verify_access_token(auth, tokens->access_token);
    if (!user) {
      logger()->error("[auth] Token verification failed during refresh: {}", user.error());
      end_session(auth);
      co_return Result(unexpected(std::string("auth.token_verification_failed")));
    }

    auth.access_token = std::move(tokens->access_token);
    auth.refresh_token = std::move(tokens->refresh_token);
    auth.token_type = std::move(tokens->token_type);
    // The logout needs an ID token as its hint; a refresh answer without one
    // keeps the one from the sign-in.
    if (tokens->id_token) auth.id_token = std::move(tokens->id_token);
    auth.user = *user;
    auth.refresh_failures = 0;
    auth.expires_at_ms = expiry_after(now_unix_ms(*auth.env.clock), tokens->expires_in);

    flow::get().set_auth(flow::AuthAuthenticated{redact::mask_email(user->email), current_acr(auth),
                                                 expiry_for_flow(*auth.expires_at_ms)});
    co_return Result(std::move(*user));
  }

  const std::string_view name = parse_oauth_error(reply->body);
  if (is_refresh_refusal(reply->status, name)) {
    logger()->warn("[auth] Token refresh rejected: {} ({})", reply->status, name);
    end_session(auth);
    co_return Result(unexpected(std::string("auth.session_expired")));
  }
  ++auth.refresh_failures;
  logger()->warn("[auth] Token refresh: IdP answered {} ({}) (attempt #{}), keeping the session", reply->status, name,
                 auth.refresh_failures);
  co_return Result(unexpected(std::string("auth.idp_unreachable")));
}

}  // namespace pallacor::auth
