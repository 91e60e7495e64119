/*
 * Runs the interface's sign-in commands: start a browser login, cancel it, reopen its page, and
 * log out. The pending login lives in the shared auth manager; each login command touches it only
 * under the manager's async lock and does its browser, event and logging work after release.
 * Starting prepares the login and then opens the browser, while reopening and cancelling act only
 * on a login still in progress. Results are JSON texts.
 */
#include "commands/sign_in/sign_in_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/this_coro.hpp>

#include "auth/login.h"
#include "brand/brand_hosts.h"
#include "flow/state_change.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "logout/logout.h"
#include "redact/mask_email.h"
#include "util/json.h"
#include "util/url.h"

namespace pallacor::commands::sign_in {

namespace {

auto logger() { return log::target("zelvo_gateway_lib::commands::auth"); }

void show_login_screen(lib::AppHandle& app) {
  flow::StateChange change;
  change.screen = "login";
  change.error = std::optional<std::string>();
  flow::emit_state_change(app, change);
}

}  // namespace

boost::asio::awaitable<Expected<std::string>> auth_begin_login(std::shared_ptr<lib::AppHandle> app,
                                                               std::shared_ptr<auth::SharedAuthManager> auth,
                                                               std::optional<std::string> email, const CommandEnv&) {
  if (email)
    logger()->info("[auth] PKCE login started (hint: {})", redact::mask_email(*email));
  else
    logger()->info("[auth] PKCE login started");
  // Starts as an error only because the variable must exist before the locked block; begin_login's
  // result always overwrites it.
  Expected<std::string> url = unexpected(std::string());
  {
    auto guard = co_await auth->mutex.lock();
    auto executor = co_await boost::asio::this_coro::executor;
    url = auth::begin_login(auth->value, std::move(email), executor);
  }
  if (!url) co_return unexpected(std::move(url).error());
  // Runs with the lock released, so a slow browser start does not block a cancel. The started
  // event and the login screen follow only once the browser has opened.
  if (auto opened = app->open_url(*url); !opened) {
    logger()->warn("[auth] Failed to open system browser: {}", opened.error());
    std::string error = lib::coded_error("auth.browser_open_failed", opened.error());
    // The prepared sign-in goes with the failed browser: its listener stops,
    // so a new attempt can start at once, and its end reports this error
    // rather than a sign-in the user cancelled.
    {
      auto guard = co_await auth->mutex.lock();
      auth::abandon_pending_login(auth->value, error);
    }
    co_return unexpected(std::move(error));
  }
  util::JsonRecord started;
  started["authUrl"] = *url;
  (void)app->emit("gateway:pkce-started", util::to_text(started));
  show_login_screen(*app);
  // The URL goes back as a quoted JSON string, whereas the event above carries it as an object
  // with "authUrl".
  co_return util::to_text(util::JsonValue(*url));
}

boost::asio::awaitable<Expected<std::string>> auth_cancel_login(std::shared_ptr<lib::AppHandle> app,
                                                                std::shared_ptr<auth::SharedAuthManager> auth,
                                                                const CommandEnv&) {
  // Carries the outcome out of the locked block. With no login in progress the command changes
  // nothing, shows no screen and still answers "null", so a repeated cancel is harmless.
  bool cancelled = false;
  {
    auto guard = co_await auth->mutex.lock();
    if (auth->value.login_in_progress) {
      auth::clear_pending_login(auth->value);
      cancelled = true;
    }
  }
  if (cancelled) {
    logger()->info("[auth] PKCE login cancelled by user");
    show_login_screen(*app);
  }
  co_return std::string("null");
}

boost::asio::awaitable<Expected<std::string>> auth_reopen_browser(std::shared_ptr<lib::AppHandle> app,
                                                                  std::shared_ptr<auth::SharedAuthManager> auth,
                                                                  std::shared_ptr<brand::BrandConfig> brand,
                                                                  const CommandEnv&) {
  std::string pending;
  {
    auto guard = co_await auth->mutex.lock();
    // Both conditions are needed: the flag says a login is running, and the URL is an optional
    // that is dereferenced next. The copy lets the lock go before parsing and opening.
    if (!auth->value.login_in_progress || !auth->value.pending_auth_url)
      co_return unexpected(std::string("auth.login_not_pending"));
    pending = *auth->value.pending_auth_url;
  }
  auto url = util::Url::parse(pending);
  if (!url) co_return unexpected(lib::coded_error("auth.bad_config", url.error()));
  // Only the identity provider's own page is reopened: a pending URL that
  // points anywhere else never reaches the browser.
  if (!brand::is_identity_provider_url(*brand, *url)) {
    // Logs only scheme and host; the rest of the pending URL stays out of the log.
    logger()->warn("[auth] pending login URL refused (scheme {}, host {}): not the Keycloak host", url->scheme(),
                   url->host().empty() ? std::string("<none>") : "\"" + url->host() + "\"");
    co_return unexpected(std::string("auth.bad_config"));
  }
  logger()->info("[auth] Re-opening the pending login in the browser");
  // Opens the parsed URL's own text rather than the `pending` string, so the browser gets what the
  // host check looked at. Unlike in auth_begin_login, a failure here leaves the pending login in
  // place, and the user can try again.
  if (auto opened = app->open_url(url->href()); !opened)
    co_return unexpected(lib::coded_error("auth.browser_open_failed", opened.error()));
  co_return std::string("null");
}

boost::asio::awaitable<Expected<std::string>> logout(std::shared_ptr<lib::AppHandle> app, const CommandEnv&) {
  // The outcome of the logout is not reported: the command answers "null" once it has finished.
  co_await logout::logout(std::move(app));
  co_return std::string("null");
}

}  // namespace pallacor::commands::sign_in
