// Access-token expiry arithmetic: milliseconds since 1970 that never wrap.
#pragma once

#include <cstdint>

namespace pallacor::auth {

// now + expires_in seconds, in milliseconds; the product and the sum stop at
// the largest unsigned 64-bit value instead of wrapping to a past expiry.
std::uint64_t expiry_after(std::uint64_t now_ms, std::uint64_t expires_in_s);

// The expiry as the auth flow carries it: a signed number, clamped to the
// largest signed 64-bit value.
std::int64_t expiry_for_flow(std::uint64_t expires_at_ms);

}  // namespace pallacor::auth
