// An independent check of an ES256 signature (r then s, 64 bytes) with
// OpenSSL's own ECDSA verification, given the public key as X then Y.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pallacor::testkit {

bool es256_verify(std::span<const std::uint8_t, 64> public_xy, std::string_view message,
                  std::span<const std::uint8_t> raw_signature);

}  // namespace pallacor::testkit
