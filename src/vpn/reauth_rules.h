// The decisions of a mid-session sign-in, on whole Unix seconds: its
// deadline, when the watcher settles it, whether the page may be reopened,
// and which code an error event gets while it is pending. The window comes
// from the service's text and may be as large as a signed 64-bit number, so
// every sum saturates instead of overflowing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pallacor::vpn {

// Used when the connect announced no window (seconds).
inline constexpr std::int64_t kDefaultReauthWindowS = 180;
// The watcher's extra wait after the window, and the span after the
// deadline in which an expiry counts as a time-out (seconds).
inline constexpr std::int64_t kReauthMarginS = 30;

// a + b, clamped to the signed 64-bit range.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

struct PendingWebAuth {
  std::string url;
  std::int64_t deadline = 0;  // Unix seconds
  bool operator==(const PendingWebAuth&) const = default;
};

// now + window.
std::int64_t reauth_deadline(std::int64_t now, std::int64_t window);
// The watcher's wait in seconds: window + margin, 0 when not above 0.
std::int64_t reauth_watch_wait(std::int64_t window);
// The page may be reopened until the deadline, the deadline included.
bool reauth_reopen_allowed(const std::optional<PendingWebAuth>& pending, std::int64_t now);

// The code of an "error" event while a sign-in may be pending: with a pending
// sign-in and the name exactly "SESSION_EXPIRED" or "AUTH_FAILED",
// "vpn.reauth_denied[: info]" before the deadline, "vpn.reauth_timeout" from
// the deadline to deadline + margin, else `code` unchanged.
std::string reauth_error_code(std::string code, const std::optional<PendingWebAuth>& pending,
                              const std::optional<std::string>& name, const std::optional<std::string>& info,
                              std::int64_t now);

}  // namespace pallacor::vpn
