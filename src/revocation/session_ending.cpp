/*
 * Turns a revocation report or a refused refresh into one background logout. Both entry points
 * take the guard and hand it to a spawned coroutine, so the flag stays set while that logout runs
 * and a second trigger in that time returns without spawning or logging. A revocation report must
 * first match a known code and find the auth flow authenticated or in error; a refused refresh
 * skips both checks.
 */
#include "revocation/session_ending.h"

#include <variant>

#include "logout/logout.h"
#include "flow/orchestrator.h"
#include "lib/connection_log.h"
#include "lib/log.h"
#include "runtime/runtime.h"
#include "runtime/task_handle.h"
#include "util/trim.h"

namespace pallacor::revocation {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::revocation"); }

constexpr std::string_view kDeviceRevoked = "ccd.device_revoked";
constexpr std::string_view kCertificateRevoked = "vpn.TLS_ALERT_CERTIFICATE_REVOKED";
constexpr std::string_view kSessionExpired = "auth.session_expired";

// Starts the sign-out task on the runtime that runs the caller. The guard
// travels with the task; should the task never run, its frame goes and the
// flag with it.
void start_logout_task(std::shared_ptr<lib::AppHandle> app, std::string reason,
                       std::unique_ptr<SessionEndingGuard> guard) {
  auto* rt = runtime::Runtime::current();
  if (!rt) {
    logger()->error("[auth] no runtime to end the session on ({})", reason);
    // Returning destroys `guard`, which clears the flag, so a later notice can try again.
    return;
  }
  runtime::spawn(rt->executor(), revocation_logout_task(std::move(app), std::move(reason), std::move(guard)));
}

}  // namespace

std::unique_ptr<SessionEndingGuard> SessionEndingGuard::try_acquire() {
  if (SESSION_ENDING.exchange(true)) return nullptr;
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<SessionEndingGuard>(new SessionEndingGuard());
}

SessionEndingGuard::~SessionEndingGuard() { SESSION_ENDING.store(false); }

bool end_session_if_revoked(std::shared_ptr<lib::AppHandle> app, std::string_view error) {
  // Without a colon, find gives npos and substr keeps the whole string, so "ccd.device_revoked"
  // and "ccd.device_revoked: detail" yield the same code.
  const std::string_view code = util::trim_white_space(error.substr(0, error.find(':')));
  if (code != kDeviceRevoked && code != kCertificateRevoked) return false;

  // Only a session that exists can be revoked; a notice during a sign-in or
  // after sign-out is stale.
  const flow::AuthFlow auth = flow::get().snapshot().auth;
  if (!std::holds_alternative<flow::AuthAuthenticated>(auth) && !std::holds_alternative<flow::AuthError>(auth)) {
    return false;
  }
  // Taken after the checks, so an unknown code or a stale notice leaves the flag alone.
  auto guard = SessionEndingGuard::try_acquire();
  if (!guard) return false;
  const std::string reason(code);
  start_logout_task(std::move(app), reason, std::move(guard));
  logger()->warn("[auth] device revoked ({}) -- ending the session", reason);
  lib::connection_log().log_event("revoked", reason + ": Sitzung beendet");
  return true;
}

void end_session_refresh_refused() {
  auto app = flow::get().app_handle();
  auto guard = SessionEndingGuard::try_acquire();
  if (!guard) return;
  start_logout_task(std::move(app), std::string(kSessionExpired), std::move(guard));
  logger()->warn("[auth] refresh refused by the IdP -- ending the session");
  lib::connection_log().log_event_str("revoked", "Anmeldung vom Server beendet: Sitzung beendet");
}

// The parameters are values because the coroutine frame must own them after the starter returns.
// If the logout throws, destroying the frame releases `guard` instead.
boost::asio::awaitable<void> revocation_logout_task(std::shared_ptr<lib::AppHandle> app, std::string reason,
                                                    std::unique_ptr<SessionEndingGuard> guard) {
  co_await logout::perform_logout(std::move(app), std::move(reason));
  guard.reset();
}

}  // namespace pallacor::revocation
