/*
 * Converts token lifetimes to absolute times with saturating arithmetic, so an extreme lifetime
 * reads as far in the future.
 */
#include "auth/token_expiry.h"

#include <limits>

namespace pallacor::auth {

std::uint64_t expiry_after(std::uint64_t now_ms, std::uint64_t expires_in_s) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Checked before multiplying, which could wrap; 3600 s adds 3,600,000 ms.
  if (expires_in_s > kMax / 1000) return kMax;
  const std::uint64_t add = expires_in_s * 1000;
  return now_ms > kMax - add ? kMax : now_ms + add;
}

std::int64_t expiry_for_flow(std::uint64_t expires_at_ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(expires_at_ms > kMax ? kMax : expires_at_ms);
}

}  // namespace pallacor::auth
