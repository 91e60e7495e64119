/*
 * Parses minisign key and signature files into fixed-size arrays and verifies them with OpenSSL's
 * Ed25519. The parsers check line count, prefixes, lengths and algorithm, but no signature: a
 * parsed MinisignSignature, its trusted comment included, proves nothing until verify_signature
 * has succeeded. Verification compares key ids, then checks the signature over the message and the
 * global signature over the comment, and stops at the first failure.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/base64.h"
#include "util/openssl_ptr.h"
#include "util/trim.h"

namespace pallacor::update {
namespace {

// Algorithm, key id, then the key or signature: 42 and 74 bytes. The parsers copy from fixed
// offsets, 2 for the id and 10 for what follows it, so these lengths have to be checked first.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

using PkeyPtr = util::OpensslPtr<EVP_PKEY, EVP_PKEY_free>;
using MdCtxPtr = util::OpensslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// The lines of a file as minisign writes it: "\n" ends each line, the last
// one may lack it. A carriage return before the line feed is tolerated, as a
// file that passed through a text-mode copy has one.
std::vector<std::string_view> file_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\n" gives one line, "a\n\n" gives two,
  // and an empty text none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed and the last line
    // would be read forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Does no bounds check: the caller must know that `in` holds N bytes from `offset` on.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::string& in, std::size_t offset) {
  std::memcpy(out.data(), in.data() + offset, N);
}

// `sig` must point to 64 bytes. Ed25519 does its own hashing, so no digest is named and the
// message is passed whole in one call. Only a result of 1 counts as verified, as OpenSSL reports
// errors with other values than 0 too.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const unsigned char* msg,
                    std::size_t len) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Last byte first: the bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xf];
  }
  return out;
}

Expected<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = file_lines(text);
  // An extra line is refused even when it is empty; only the line feed ending the key line is
  // optional.
  if (lines.size() != 2) return unexpected("public key: expected a comment line and a key line");
  if (!lines[0].starts_with(kUntrustedCommentPrefix)) return unexpected("public key: no untrusted comment line");
  auto raw = util::base64_decode(lines[1]);
  if (!raw) return unexpected("public key: key line is not base64: " + raw.error());
  if (raw->size() != kKeyBytes) return unexpected("public key: wrong key length");
  if (raw->compare(0, 2, "Ed") != 0) return unexpected("public key: unsupported algorithm");
  MinisignPublicKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.key, *raw, 10);
  return key;
}

// Base64 is undone twice: here for the whole file, then in parse_public_key_file for its key line.
Expected<MinisignPublicKey> parse_public_key_setting(std::string_view base64_text) {
  auto file = util::base64_decode(base64_text);
  if (!file) return unexpected("public key: setting is not base64: " + file.error());
  return parse_public_key_file(*file);
}

Expected<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto lines = file_lines(text);
  if (lines.size() != 4) return unexpected("signature: expected four lines");
  if (!lines[0].starts_with(kUntrustedCommentPrefix)) return unexpected("signature: no untrusted comment line");
  auto raw = util::base64_decode(lines[1]);
  if (!raw) return unexpected("signature: signature line is not base64: " + raw.error());
  if (raw->size() != kSignatureBytes) return unexpected("signature: wrong signature length");
  MinisignSignature sig;
  // Only the case of the second letter tells the two algorithms apart, so the comparison has to be
  // case-sensitive.
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return unexpected("signature: unsupported algorithm");
  copy_bytes(sig.key_id, *raw, 2);
  copy_bytes(sig.signature, *raw, 10);
  if (!lines[2].starts_with(kTrustedCommentPrefix)) return unexpected("signature: no trusted comment line");
  // Kept untrimmed, blanks at the end included, because the global signature covers these exact
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  auto global = util::base64_decode(lines[3]);
  if (!global) return unexpected("signature: global signature is not base64: " + global.error());
  // The global signature is the bare 64 bytes, with no algorithm or key id before it, hence offset
  // 0 below.
  if (global->size() != sig.global_signature.size()) return unexpected("signature: wrong global signature length");
  copy_bytes(sig.global_signature, *global, 0);
  return sig;
}

Expected<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                std::string_view message) {
  // The ids are mere labels: comparing them first lets a wrong key be reported with both ids, but
  // a match proves nothing before the signatures verify.
  if (key.key_id != signature.key_id)
    return unexpected("signature key id " + key_id_text(signature.key_id) + " is not the configured key " +
                      key_id_text(key.key_id));
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  bool ok = false;
  if (signature.prehashed) {
    unsigned char digest[64];
    unsigned int digest_len = 0;
    // The 64-byte digest then takes the file's place as the signed message; Ed25519 hashes it
    // again internally.
    if (EVP_Digest(msg, message.size(), digest, &digest_len, EVP_blake2b512(), nullptr) != 1 || digest_len != 64)
      return unexpected("signature: BLAKE2b-512 unavailable");
    ok = ed25519_verify(key.key, signature.signature.data(), digest, sizeof digest);
  } else {
    ok = ed25519_verify(key.key, signature.signature.data(), msg, message.size());
  }
  if (!ok) return unexpected("signature verification failed");
  // The signature bytes come first and the comment follows with nothing between: a comment of 28
  // characters gives 92 bytes. This ties the comment to this one signature, so it cannot be moved
  // to another file's.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(),
                      reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size()))
    return unexpected("trusted comment verification failed");
  return {};
}

// Reports no error of its own: text that does not decode is passed on, and parse_signature_file
// refuses it if it is no signature file either.
std::string signature_file_content(const std::string& release_signature) {
  auto decoded = util::base64_decode(util::trim_white_space(release_signature));
  if (decoded && decoded->starts_with(kUntrustedCommentPrefix)) return std::move(*decoded);
  return release_signature;
}

}  // namespace pallacor::update
