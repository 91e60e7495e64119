// Ending a session that the other side no longer accepts: a device or
// client certificate that the gateway or VPN server reports as revoked, or a
// refresh that the identity provider refused. Either starts one background
// sign-out; `SESSION_ENDING` lets only one run at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_handle.h"

namespace pallacor::revocation {

// True from the moment a session-ending sign-out is started until it has
// run through. Set only by an atomic swap, so two notices arriving at once
// start one sign-out.
inline std::atomic<bool> SESSION_ENDING{false};

// Owns a set `SESSION_ENDING` and clears it when it goes, however the
// sign-out that holds it ends (finished, failed, or never run because the
// runtime stopped).
class SessionEndingGuard {
 public:
  // The guard when this call set the flag; none when it was already set.
  static std::unique_ptr<SessionEndingGuard> try_acquire();
  ~SessionEndingGuard();
  SessionEndingGuard(const SessionEndingGuard&) = delete;
  SessionEndingGuard& operator=(const SessionEndingGuard&) = delete;

 private:
  SessionEndingGuard() = default;
};

// Looks at an error string that another part of the client reports
// ("code" or "code: detail"). For "ccd.device_revoked" and
// "vpn.TLS_ALERT_CERTIFICATE_REVOKED", while the auth flow is authenticated
// or error and no session-ending sign-out runs, starts one with that code as
// its reason. Returns at once; called on the runtime. True when this call
// started the sign-out.
bool end_session_if_revoked(std::shared_ptr<lib::AppHandle> app, std::string_view error);

// Starts the sign-out after a refused refresh (reason "auth.session_expired")
// unless one already runs. Returns at once: its caller holds the session's
// lock, which the sign-out takes only after the VPN manager's.
void end_session_refresh_refused();

// The sign-out with `reason`, then the flag cleared (by `guard`).
boost::asio::awaitable<void> revocation_logout_task(std::shared_ptr<lib::AppHandle> app, std::string reason,
                                                    std::unique_ptr<SessionEndingGuard> guard);

}  // namespace pallacor::revocation
