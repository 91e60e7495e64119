// ECDSA P-256 signatures in their two encodings: the DER SEQUENCE of two
// INTEGERs that OpenSSL speaks, and the raw 64 bytes r then s (32 bytes each,
// big-endian) that JWS "ES256" and the platform key stores use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pallacor::util {

// None when the DER does not hold two integers that fit 32 bytes.
std::optional<std::array<std::uint8_t, 64>> ecdsa_der_to_raw_p256(std::span<const std::uint8_t> der);

// Empty when r or s cannot be encoded.
std::vector<std::uint8_t> ecdsa_raw_p256_to_der(std::span<const std::uint8_t, 64> raw);

}  // namespace pallacor::util
