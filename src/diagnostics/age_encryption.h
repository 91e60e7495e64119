// Encryption in the age format (age-encryption.org/v1, binary, not armored)
// to one X25519 recipient, so that only the holder of the matching identity
// (support's private key) can read a diagnostics bundle. Written on OpenSSL:
// X25519 for the key agreement, HKDF-SHA-256 for the derived keys,
// ChaCha20-Poly1305 for the wrapped file key and the 64 KiB payload chunks,
// HMAC-SHA-256 for the header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::diagnostics {

using X25519PublicKey = std::array<std::uint8_t, 32>;

// Reads an age X25519 recipient: Bech32 (not Bech32m) with the human-readable
// part "age" and 32 bytes of data, all lower or all upper case. Errors name
// the fault: "wrong prefix ...", "invalid checksum", "invalid character ...",
// "mixed case", "invalid length ...".
Expected<X25519PublicKey> parse_age_recipient(std::string_view text);

// The archive encrypted to `recipient` with a fresh file key. Errors:
// "support key invalid: <parser's message>", "bundle encryption failed:
// <message>".
Expected<std::string> encrypt_bundle(std::string_view plaintext, std::string_view recipient);

}  // namespace pallacor::diagnostics
