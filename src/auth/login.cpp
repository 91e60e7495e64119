/*
 * Carries a browser sign-in from the first click to a stored session. begin_login starts the
 * loopback listener, marks the attempt in the AuthManager and spawns complete_login, which waits
 * for the browser's answer, exchanges the code for tokens, verifies the access token and stores
 * the result. The AuthManager is shared behind a mutex, which is not held while the task waits for
 * the browser or the token endpoint, so the task looks at login_in_progress again once it has the
 * lock. The authorization URL doubles as the identity of an attempt, by which fail_login tells an
 * old one from its successor.
 */
#include "auth/login.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation in the long
// completion coroutine below as mismatched with its allocation; both come
// from asio's own frame allocator, so this is a compiler false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "auth/jwks_cache.h"
#include "redact/mask_email.h"
#include "auth/session_claims.h"
#include "auth/token_expiry.h"
#include "flow/orchestrator.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "pkce/authorization_url.h"
#include "pkce/loopback_listener.h"
#include "pkce/pkce_values.h"
#include "runtime/task_handle.h"
#include "util/json.h"
#include "util/url.h"

namespace pallacor::auth {

namespace {

constexpr std::string_view kStateChangeEvent = "gateway:state-change";

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::auth"); }

// What the completion task owns; it holds no reference into the session.
struct LoginAttempt {
  // Keeps the application alive while the task waits, which can take as long as the listener's
  // deadline.
  std::shared_ptr<lib::AppHandle> app;
  // Also tells this attempt from a later one: fail_login compares it with the pending URL.
  std::string auth_url;
  std::uint16_t port = 0;
  runtime::OneshotReceiver<pkce::LoopbackOutcome> outcome;
  std::string oidc_base;
  std::string client_id;
  std::shared_ptr<http::HttpClient> idp_client;
  std::string redirect_uri;
  std::string code_verifier;
  ProofMaker make_proof;
  // Not owned: the clock must outlive the completion task.
  const util::Clock* clock = nullptr;
};

// Waits for the browser's answer and exchanges the code; the failure to
// report when the attempt ends without tokens. (Every coroutine argument
// here is a named value: g++ 12 can destroy temporaries inside a co_await
// expression twice.)
boost::asio::awaitable<Expected<TokenResponse, LoginFailure>> obtain_tokens(LoginAttempt& attempt) {
  using Result = Expected<TokenResponse, LoginFailure>;
  // A failure without a code sends the user back to the signed-out state with no error shown;
  // `recoverable` is passed on to the auth flow.
  auto fail = [](std::optional<std::string> code, bool recoverable) {
    return Result(unexpected(LoginFailure{std::move(code), recoverable}));
  };
  // Suspends until the listener delivers an outcome; an empty result means that its sender went
  // away without one.
  const std::optional<pkce::LoopbackOutcome> outcome = co_await attempt.outcome.receive();
  if (!outcome) {
    logger()->info("[auth] PKCE loopback channel closed unexpectedly (panic or shutdown)");
    co_return fail(std::nullopt, false);
  }
  switch (outcome->kind) {
    case pkce::LoopbackOutcome::Kind::Cancelled:
      // Logged by fail_login, which knows whether the user cancelled or the
      // browser could not be opened.
      co_return Result(unexpected(LoginFailure{std::nullopt, false, true}));
    case pkce::LoopbackOutcome::Kind::TimedOut:
      logger()->info("[auth] PKCE login abandoned: no browser callback within {} min",
                     std::chrono::duration_cast<std::chrono::minutes>(pkce::kListenerDeadline).count());
      co_return fail("auth.login_timeout", true);
    case pkce::LoopbackOutcome::Kind::ProviderError:
      logger()->warn("[auth] PKCE provider error: {}", outcome->value);
      co_return fail(lib::coded_error("auth.provider_error", outcome->value), true);
    case pkce::LoopbackOutcome::Kind::Code:
      break;
  }

  // The server ties the code to the redirect URI of the authorization request and checks the
  // verifier against the challenge sent there, so both must be the values begin_login used, not
  // fresh ones.
  util::FormFields form = {{"grant_type", "authorization_code"},
                           {"code", outcome->value},
                           {"redirect_uri", attempt.redirect_uri},
                           {"client_id", attempt.client_id},
                           {"code_verifier", attempt.code_verifier}};
  std::string token_url = attempt.oidc_base + "/token";
  auto reply =
      co_await post_token_request(*attempt.idp_client, attempt.make_proof, std::move(token_url), std::move(form));
  if (!reply) {
    // The proof is made on this device, so its failure gets a code of its own instead of counting
    // as an unreachable endpoint.
    if (reply.error().kind == TokenRequestError::Kind::Proof) {
      logger()->warn("[auth] DPoP proof generation failed for token exchange: {}", reply.error().message);
      co_return fail("auth.dpop_proof_failed", true);
    }
    logger()->warn("[auth] PKCE token endpoint unreachable: {}", reply.error().message);
    co_return fail(lib::coded_error("auth.token_endpoint_unreachable", reply.error().message), true);
  }
  if (reply->status < 200 || reply->status > 299) {
    const std::string_view name = parse_oauth_error(reply->body);
    std::optional<std::int64_t> offset;
    if (reply->server_date) {
      // In seconds, positive when the device is ahead: a device at 1700000300 against a server
      // date of 1700000000 gives 300. A DPoP proof carries its time of issue, so a wrong clock can
      // be why a server refuses it. Without a server date the offset stays empty.
      offset = static_cast<std::int64_t>(now_unix_ms(*attempt.clock) / 1000) - *reply->server_date;
    }
    logger()->warn("[auth] PKCE token exchange HTTP {}: {} (device clock {})", reply->status, name,
                   describe_clock_offset(offset, "unknown"));
    co_return fail(classify_token_exchange_error(name, offset), true);
  }
  auto tokens = read_token_response(reply->body);
  if (!tokens) {
    logger()->warn("[auth] PKCE token JSON parse failed: {}", tokens.error());
    // Not recoverable, unlike a refused exchange: the server reported success but the body could
    // not be read.
    co_return fail("auth.token_response_invalid", false);
  }
  co_return Result(std::move(*tokens));
}

boost::asio::awaitable<void> complete_login(LoginAttempt attempt) {
  auto& flows = flow::get();
  flows.set_auth(flow::AuthAuthenticating{attempt.auth_url, attempt.port});
  auto app = attempt.app;

  // `attempt` lives in this coroutine's frame, so the reference passed here stays valid while
  // obtain_tokens is suspended.
  auto obtained = co_await obtain_tokens(attempt);
  if (!obtained) {
    LoginFailure failure = std::move(obtained).error();
    // The URL goes along so that the end of this attempt cannot disturb a newer one.
    co_await fail_login(app, std::move(failure), attempt.auth_url);
    co_return;
  }
  TokenResponse tokens = std::move(*obtained);

  auto shared = app->state<SharedAuthManager>();
  auto guard = co_await shared->mutex.lock();
  AuthManager& auth = shared->value;
  // The lock was free during the exchange, so a cancel may have cleared the flag meanwhile. The
  // tokens are then dropped unstored, and the empty failure reports a plain return to sign-in.
  if (!auth.login_in_progress) {
    logger()->info("[auth] PKCE cancelled during lock acquisition — skipping finalize");
    guard.unlock();
    report_login_failure(*app, {});
    co_return;
  }
  auth.login_in_progress = false;
  auth.login_cancel.reset();  // the listener has already ended
  auth.pending_auth_url.reset();

  // A separate copy, because it is moved into the call while tokens.access_token is still needed
  // for the session below.
  std::string access_token = tokens.access_token;
  // The lock stays held across this wait, so other users of the session wait too. No token is
  // stored until the check has passed.
  auto user = co_await verify_access_token(auth, std::move(access_token));
  if (!user) {
    logger()->error("[auth] JWT verification failed: {}", user.error());
    // The interface gets only this fixed code; the detail of the failure goes to the log.
    const std::string code = "auth.token_verification_failed";
    clear_pending_login(auth);
    guard.unlock();
    logger()->warn("[auth] PKCE JWT verification failed: {}", code);
    report_login_failure(*app, {code, false});
    co_return;
  }

  // The token fields, user and expiry are replaced under one hold of the lock, so no one who takes
  // it sees a mix of two sign-ins.
  auth.access_token = tokens.access_token;
  auth.refresh_token = tokens.refresh_token;
  auth.token_type = tokens.token_type;
  auth.id_token = tokens.id_token;
  auth.user = *user;
  auth.expires_at_ms = expiry_after(now_unix_ms(*auth.env.clock), tokens.expires_in);
  // The subtraction serves only the log text: 3600 shows as 3540, and a lifetime below 60 as 0
  // rather than a negative number.
  logger()->info("[auth] Tokens verified, refresh scheduled in {}s",
                 tokens.expires_in < 60 ? 0 : tokens.expires_in - 60);
  // What is needed after the unlock is copied out now, since `auth` must not be touched once the
  // lock is released.
  const std::optional<std::string> acr = current_acr(auth);
  const std::int64_t expires_at = expiry_for_flow(*auth.expires_at_ms);
  auto restore = auth.env.restore_main_window;
  guard.unlock();

  const std::string masked = redact::mask_email(user->email);
  // The log and the flow state get the masked address, while the event below is built from the
  // user itself.
  logger()->info("[auth] PKCE login success: {}", masked);
  flows.set_auth(flow::AuthAuthenticated{masked, acr, expires_at});

  util::JsonValue payload = util::JsonValue::object();
  payload["screen"] = "preflight";
  payload["user"] = user_info_value(*user);
  payload["error"] = nullptr;
  payload["hasLoggedOut"] = false;
  payload["tokenExpiresAt"] = expires_at;
  payload["authPhase"] = "done";
  (void)app->emit(kStateChangeEvent, util::to_text(payload));

  // Posted, not awaited: the window belongs to the main thread.
  if (restore) app->post([app, restore] { restore(*app); });
}

}  // namespace

// A failure with a code moves the flow to AuthError, one without to AuthLoggedOut. The interface
// is told in both cases, with a null error in the second, and only after the flow has moved.
void report_login_failure(lib::AppHandle& app, const LoginFailure& failure) {
  if (failure.code) {
    flow::get().set_auth(flow::AuthError{*failure.code, failure.recoverable});
  } else {
    flow::get().set_auth(flow::AuthLoggedOut{});
  }
  util::JsonValue payload = util::JsonValue::object();
  payload["screen"] = "login";
  payload["error"] = failure.code ? util::JsonValue(*failure.code) : util::JsonValue(nullptr);
  payload["authPhase"] = nullptr;
  (void)app.emit(kStateChangeEvent, util::to_text(payload));
}

boost::asio::awaitable<void> fail_login(std::shared_ptr<lib::AppHandle> app, LoginFailure failure,
                                        std::optional<std::string> attempt_url) {
  {
    // The enclosing block ends the lock before the report, so the report runs without it.
    auto shared = app->state<SharedAuthManager>();
    auto guard = co_await shared->mutex.lock();
    // An attempt that was abandoned (its browser could not be started, or
    // the user cancelled) may end after a new one has begun: it must not
    // stop the new attempt's listener nor send the user back to sign-in.
    AuthManager& auth = shared->value;
    std::optional<AuthManager::AbandonedLogin> abandoned;
    // Takes the record only if it belongs to this attempt, and removes it so that it is used once.
    // This comes before the check for a newer attempt, whose early return would otherwise leave
    // the record behind.
    if (auth.abandoned_login && attempt_url && auth.abandoned_login->auth_url == *attempt_url) {
      abandoned = std::move(auth.abandoned_login);
      auth.abandoned_login.reset();
    }
    // The listener gives the same outcome for a user's cancel and for a browser that did not open.
    // A matching record marks the second, and its stored error replaces the silent cancel with a
    // recoverable failure.
    if (failure.cancelled) {
      if (abandoned) {
        logger()->info("[auth] PKCE login abandoned: the sign-in page could not be shown");
        failure = LoginFailure{abandoned->error, true};
      } else {
        logger()->info("[auth] PKCE login cancelled by user");
      }
    }
    // If attempt A ends while B is pending, the URLs differ and A leaves without clearing or
    // reporting. A caller that gives no URL skips this test and clears whatever is pending.
    if (attempt_url && auth.login_in_progress && auth.pending_auth_url != attempt_url) {
      logger()->info("[auth] an abandoned sign-in attempt ended after a new one began");
      co_return;
    }
    clear_pending_login(auth);
  }
  report_login_failure(*app, failure);
}

Expected<std::string> begin_login(AuthManager& auth, std::optional<std::string> login_hint,
                                  boost::asio::any_io_executor executor) {
  // One attempt at a time: a second call leaves the running one untouched.
  if (auth.login_in_progress) return unexpected(std::string("auth.login_in_progress"));
  // The base is checked before the listener starts or the session changes, so this error and the
  // next leave nothing to undo.
  if (auto base = util::parse_url(auth.oidc_base + "/auth"); !base) {
    return unexpected(lib::coded_error("auth.bad_config", base.error()));
  }
  auto values = pkce::make_pkce_values();
  if (!values) return unexpected(lib::coded_error("auth.rng_failed", values.error()));

  // Two one-shot channels in opposite directions: the session tells the listener to stop, and the
  // listener hands its outcome to the completion task.
  auto [cancel_tx, cancel_rx] = runtime::oneshot<CancelSignal>();
  auto [outcome_tx, outcome_rx] = runtime::oneshot<pkce::LoopbackOutcome>();
  pkce::ListenerOptions options;
  options.expected_state = values->state;
  if (auth.env.page_context) options.pages = auth.env.page_context();
  options.executor = executor;
  options.clock = auth.env.timer_clock;
  // Yields true only if a signal was sent; a sender that is merely dropped gives false. The
  // shared_ptr makes the lambda copyable, with all copies on the same channel. The coroutine reads
  // `rx` from the lambda object, which must therefore outlive it.
  options.cancelled = [rx = std::make_shared<runtime::OneshotReceiver<CancelSignal>>(std::move(cancel_rx))]()
      -> boost::asio::awaitable<bool> { co_return (co_await rx->receive()).has_value(); };
  options.deliver = [tx = std::make_shared<runtime::OneshotSender<pkce::LoopbackOutcome>>(std::move(outcome_tx))](
                        pkce::LoopbackOutcome outcome) { tx->send(std::move(outcome)); };
  // Comes before the request is built, because the redirect URI needs the port the listener got.
  // From here on a failure has a running listener to stop.
  auto port = pkce::start_loopback_listener(std::move(options));
  if (!port) return unexpected(lib::coded_error("auth.loopback_failed", port.error()));

  auth.login_cancel.reset();  // an earlier sender is dropped, not signalled
  auth.login_cancel.emplace(std::move(cancel_tx));
  auth.signed_in = true;
  auth.login_in_progress = true;

  pkce::AuthorizationRequest request;
  request.oidc_base = auth.oidc_base;
  request.client_id = auth.client_id;
  request.redirect_uri = pkce::loopback_redirect_uri(*port);
  request.state = values->state;
  request.code_challenge = values->code_challenge;
  request.acr_values = auth.acr_values;
  request.login_hint = std::move(login_hint);
  auto url = pkce::build_authorization_url(request);
  if (!url) {
    // The base parsed above, so this cannot happen; stop the listener anyway.
    clear_pending_login(auth);
    return unexpected(lib::coded_error("auth.bad_config", url.error()));
  }
  // Recorded under the caller's lock, before the task that will be compared with it is spawned.
  auth.pending_auth_url = *url;

  LoginAttempt attempt;
  attempt.app = flow::get().app_handle();
  attempt.auth_url = *url;
  attempt.port = *port;
  attempt.outcome = std::move(outcome_rx);
  attempt.oidc_base = auth.oidc_base;
  attempt.client_id = auth.client_id;
  attempt.idp_client = auth.idp_client;
  attempt.redirect_uri = request.redirect_uri;
  attempt.code_verifier = values->code_verifier;
  attempt.make_proof = auth.env.make_proof;
  attempt.clock = auth.env.clock;
  // Not awaited: the URL is returned while the task runs on its own. It cannot reach the session
  // before the caller releases the lock, since it takes the same mutex.
  runtime::spawn(std::move(executor), complete_login(std::move(attempt)));
  return *url;
}

boost::asio::awaitable<Expected<std::string>> start_browser_sign_in(std::shared_ptr<SharedAuthManager> shared,
                                                                    std::optional<std::string> login_hint,
                                                                    platform::opener::UrlOpener& opener) {
  // A placeholder that begin_login's result replaces; it is declared outside the block so that the
  // URL outlives the lock.
  Expected<std::string> url = unexpected(std::string());
  {
    auto guard = co_await shared->mutex.lock();
    // The listener and the completion task run on this coroutine's own executor.
    auto executor = co_await boost::asio::this_coro::executor;
    url = begin_login(shared->value, std::move(login_hint), executor);
  }
  if (!url) co_return url;
  if (auto opened = opener.open_url(*url); !opened) {
    std::string error = lib::coded_error("auth.browser_open_failed", opened.error());
    auto guard = co_await shared->mutex.lock();
    // Only marks the attempt, under a fresh hold of the lock; the error is handed over before it
    // is moved into the return value.
    abandon_pending_login(shared->value, error);
    co_return Expected<std::string>(unexpected(std::move(error)));
  }
  co_return url;
}

}  // namespace pallacor::auth
