// The browser sign-in: the authorization request with PKCE, the loopback
// listener, and the task that completes the sign-in when the browser returns.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "auth/auth_manager.h"
#include "lib/app_handle.h"
#include "platform/opener/url_opener.h"
#include "util/expected.h"

namespace pallacor::auth {

// Starts a sign-in (the caller holds the session's lock): makes the PKCE
// values, starts the loopback listener, records the attempt and starts the
// completion task on `executor`. Returns the authorization URL (not opened
// here) or an error string: "auth.login_in_progress", "auth.bad_config: ...",
// "auth.loopback_failed: ...", "auth.rng_failed: OS RNG failed".
Expected<std::string> begin_login(AuthManager& auth, std::optional<std::string> login_hint,
                                  boost::asio::any_io_executor executor);

// The sign-in as the user starts it: begin_login under the session's lock,
// then the URL opened in the system browser outside the lock. When the
// browser cannot be opened the attempt is ended again (its completion task
// then reports that error through the auth flow) and the error is
// "auth.browser_open_failed: ...".
boost::asio::awaitable<Expected<std::string>> start_browser_sign_in(std::shared_ptr<SharedAuthManager> shared,
                                                                    std::optional<std::string> login_hint,
                                                                    platform::opener::UrlOpener& opener);

struct LoginFailure {
  std::optional<std::string> code;  // none: cancelled or abandoned, no error
  bool recoverable = false;
  bool cancelled = false;  // the listener was told to stop
};

// Clears the pending sign-in under the session's lock, then reports. With
// `attempt_url`, an attempt that a newer one (another pending URL) replaced
// changes nothing.
boost::asio::awaitable<void> fail_login(std::shared_ptr<lib::AppHandle> app, LoginFailure failure,
                                        std::optional<std::string> attempt_url = std::nullopt);

// Moves the auth flow and tells the interface to show the sign-in screen.
void report_login_failure(lib::AppHandle& app, const LoginFailure& failure);

}  // namespace pallacor::auth
