// The minisign signature format, checked fail-closed: an installer is handed
// to a service that runs it with full rights, so the signature is the one
// thing between a compromised update server and the machine. Every reader
// here refuses anything it does not understand exactly.
//
// Public-key file:  "untrusted comment: ..." line, then base64 of
//                   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// Signature file:   "untrusted comment: ..." line, base64 of
//                   algorithm ("Ed" plain, "ED" over the BLAKE2b-512 hash of
//                   the file) | key id | Ed25519 signature (64 bytes),
//                   "trusted comment: <text>" line, and base64 of the global
//                   signature over the signature bytes and <text>.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::update {

inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A key id as minisign prints it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string key_id_text(const KeyId& id);

// The text of a public-key file (what `minisign -G` writes to the .pub file).
Expected<MinisignPublicKey> parse_public_key_file(std::string_view text);

// The configured key: the base64 text of a public-key file.
Expected<MinisignPublicKey> parse_public_key_setting(std::string_view base64_text);

// The text of a signature file (what `minisign -S` writes to the .minisig file).
Expected<MinisignSignature> parse_signature_file(std::string_view text);

// Checks `message` against the signature, then the trusted comment against
// the global signature; both must verify with `key`, whose id must be the
// signature's.
Expected<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                std::string_view message);

// The signature file a release's signature text stands for: the text, trimmed
// of white space, decoded as padded standard base64 when that gives bytes
// beginning "untrusted comment:"; otherwise the text exactly as given.
std::string signature_file_content(const std::string& release_signature);

}  // namespace pallacor::update
