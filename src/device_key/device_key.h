// The device-bound P-256 signing key that DPoP proofs and the device
// identity rest on. Shared by reference count and usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device_key/key_protection.h"
#include "util/expected.h"

namespace pallacor::device_key {

// X then Y, 32 bytes each, big-endian.
using PublicKey = std::array<std::uint8_t, 64>;
// r then s, 32 bytes each, big-endian (the JWS "ES256" form).
using Signature = std::array<std::uint8_t, 64>;

class DeviceKey {
 public:
  virtual ~DeviceKey() = default;

  virtual const PublicKey& public_key() const = 0;
  // ECDSA with SHA-256 over the message; the digest is computed here.
  virtual Expected<Signature> sign(std::span<const std::uint8_t> message) = 0;
  virtual KeyProtection protection() const = 0;
  // Removes the key from its store; later signatures fail.
  virtual Expected<void> delete_key() = 0;

  Expected<Signature> sign(std::string_view message) {
    return sign(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  }
};

}  // namespace pallacor::device_key
