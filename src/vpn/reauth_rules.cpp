/*
 * Judges a pending sign-in by comparing the current second with its stored deadline. Deadlines and
 * waits go through one clamped addition, so a huge window means a far deadline and not one wrapped
 * into the past.
 */
#include "vpn/reauth_rules.h"

#include <limits>

#include "lib/coded_error.h"

namespace pallacor::vpn {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both terms have the same sign, so the sign of `b` tells which end
  // was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t reauth_deadline(std::int64_t now, std::int64_t window) { return saturating_add(now, window); }

std::int64_t reauth_watch_wait(std::int64_t window) {
  const std::int64_t wait = saturating_add(window, kReauthMarginS);
  return wait > 0 ? wait : 0;
}

bool reauth_reopen_allowed(const std::optional<PendingWebAuth>& pending, std::int64_t now) {
  return pending && now <= pending->deadline;
}

std::string reauth_error_code(std::string code, const std::optional<PendingWebAuth>& pending,
                              const std::optional<std::string>& name, const std::optional<std::string>& info,
                              std::int64_t now) {
  if (!pending || !name || (*name != "SESSION_EXPIRED" && *name != "AUTH_FAILED")) return code;
  // With a deadline of 1000, second 999 reads as denied, 1000 to 1030 as timed out, and 1031
  // returns the plain code.
  if (now < pending->deadline) return lib::coded_error_text("vpn.reauth_denied", info.value_or(""));
  if (now <= saturating_add(pending->deadline, kReauthMarginS)) return "vpn.reauth_timeout";
  return code;
}

}  // namespace pallacor::vpn
