/*
 * Ends a session locally and tells the identity provider about it. sign_out stops a pending
 * sign-in, sends up to two forms through post_idp_form, records both outcomes and clears the
 * session last. Failures come back as result texts, not errors, so a failed first request doesn't
 * keep the second from being sent.
 */
#include "auth/sign_out.h"

#include "lib/connection_log.h"
#include "lib/log.h"

namespace pallacor::auth {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::auth"); }

}  // namespace

boost::asio::awaitable<std::string> post_idp_form(const AuthManager& auth, std::string_view endpoint,
                                                  util::FormFields fields) {
  util::FormFields form;
  form.reserve(fields.size() + 1);
  form.emplace_back("client_id", auth.client_id);
  for (auto& field : fields) form.push_back(std::move(field));

  http::Request request;
  request.method = "POST";
  request.url = auth.oidc_base + "/" + std::string(endpoint);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = util::form_serialize(form);
  // The outcome depends on the status alone, so the body is skipped as soon as the head arrives.
  request.on_head = [](const http::ResponseHead&) { return http::BodyPlan::skip(); };
  auto answer = co_await auth.idp_client->send(std::move(request));
  if (!answer) {
    logger()->warn("[auth] {} failed: {}", endpoint, answer.error().message);
    co_return std::string(kIdpFailed);
  }
  if (answer->status >= 200 && answer->status <= 299) co_return std::string(kIdpOk);
  // A 302, for example, becomes "http-302" and so stays distinct from a request that got no
  // answer.
  co_return "http-" + std::to_string(answer->status);
}

boost::asio::awaitable<SignOutResults> sign_out(AuthManager& auth) {
  auth.signed_in = false;
  auth.login_in_progress = false;
  auth.pending_auth_url.reset();
  // Dropping the channel after the signal means a repeated sign-out finds nothing left to cancel.
  if (auth.login_cancel) {
    auth.login_cancel->send(CancelSignal{});
    auth.login_cancel.reset();
  }

  // Each result keeps this text unless its token is present and its request is made.
  SignOutResults results{std::string(kIdpNoToken), std::string(kIdpNoToken)};
  // The forms are built outside the co_await expressions: g++ 12 cannot
  // compile braced initialiser lists of strings inside them.
  if (auth.id_token) {
    util::FormFields fields{{"id_token_hint", *auth.id_token}};
    results.session = co_await post_idp_form(auth, "logout", std::move(fields));
  }
  if (auth.refresh_token) {
    util::FormFields fields{{"token", *auth.refresh_token}, {"token_type_hint", "refresh_token"}};
    results.revocation = co_await post_idp_form(auth, "revoke", std::move(fields));
  }
  logger()->info("[auth] Logout: session={} revocation={}", results.session, results.revocation);
  lib::connection_log().log_event("logout", "sitzung=" + results.session + " widerruf=" + results.revocation);

  // This must follow both requests, since it forgets the ID token and refresh token they are built
  // from.
  reset_session(auth);
  co_return results;
}

}  // namespace pallacor::auth
