/*
 * Encrypts a support bundle into the binary age v1 format for a single X25519 recipient. The
 * recipient text is decoded first, then a random file key is wrapped for it in a text header, and
 * the plaintext follows in separately sealed chunks under a key derived from that file key. Header
 * and payload share the HKDF and ChaCha20-Poly1305 helpers, and the sealing helper appends to its
 * output, so the order of calls is the order of bytes in the file. Any failure returns an error
 * and drops the partial output.
 */
#include "diagnostics/age_encryption.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <vector>

#include "util/base64.h"
#include "util/digest.h"
#include "util/openssl_ptr.h"
#include "util/random.h"

namespace pallacor::diagnostics {
namespace {

using PkeyPtr = util::OpensslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = util::OpensslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtxPtr = util::OpensslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using KdfPtr = util::OpensslPtr<EVP_KDF, EVP_KDF_free>;
using KdfCtxPtr = util::OpensslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// A character's position is its 5-bit value: 'q' is 0, 'p' is 1, 'l' is 31. The digit '1' is
// absent, which lets it serve as the separator.
constexpr std::string_view kBech32Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::string_view kRecipientHrp = "age";
constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr std::size_t kFileKeyBytes = 16;
constexpr std::size_t kPayloadNonceBytes = 16;
constexpr std::size_t kChunkBytes = 64 * 1024;  // plaintext bytes per STREAM chunk
constexpr std::size_t kTagBytes = 16;

// The Bech32 checksum: a 30-bit remainder, fed five bits at a time. The five bits pushed out at
// the top choose which generators are mixed back in. From the start value 1, an input of 3 gives
// 32 ^ 3 = 35. A text with a correct checksum ends at 1.
std::uint32_t bech32_polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (const auto v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

// Takes the oldest error of this thread's OpenSSL queue and clears the rest, so a later failure
// does not report a stale cause. With an empty queue only `what` is returned.
std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// The age header carries base64 without padding: 32 bytes encode to 44 characters, of which the
// final '=' goes.
std::string base64_unpadded(std::string_view bytes) {
  std::string text = util::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Derives 32 bytes, the key length that both the cipher and the header MAC here use. `info`
// separates the purposes, so one secret yields unrelated keys.
Expected<std::string> hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info) {
  KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return unexpected(openssl_error("HKDF unavailable"));
  KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return unexpected(openssl_error("HKDF context"));
  char digest[] = "SHA256";
  // The parameters hold pointers, not copies: the digest name and the inputs must stay alive until
  // the derivation is done. A length of 0 lets OpenSSL measure the digest name itself.
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size())};
  // An empty salt is left out: HKDF then uses a hash-length block of zeros,
  // which is what an empty salt means (OpenSSL refuses a zero-length one).
  if (!salt.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()));
  }
  // OpenSSL reads the array up to this end marker, so it must follow the optional salt.
  params.push_back(OSSL_PARAM_construct_end());
  std::string out(32, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params.data()) != 1) {
    return unexpected(openssl_error("HKDF"));
  }
  return out;
}

// ChaCha20-Poly1305 of `plaintext` under `key` and a 12-byte nonce, without
// associated data; the tag follows the ciphertext.
Expected<void> seal(std::string_view key, const std::uint8_t* nonce, std::string_view plaintext, std::string& out) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return unexpected(openssl_error("cipher context"));
  // The cipher is chosen first, then key and nonce are set. The key must have 32 bytes, as no
  // length is passed or checked.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1) {
    return unexpected(openssl_error("ChaCha20-Poly1305 init"));
  }
  // Output is appended after what `out` already holds. The write pointer is taken after the
  // resize, which may move the buffer. A 16-byte file key adds 32 bytes: ciphertext and tag.
  const std::size_t at = out.size();
  out.resize(at + plaintext.size() + kTagBytes);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  int n = 0;
  // An empty plaintext skips the update and yields just the tag. The cast to int holds because
  // callers pass at most one 64 KiB chunk.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1) {
    return unexpected(openssl_error("ChaCha20-Poly1305"));
  }
  int tail = 0;
  // The tag exists only after the final step, so the two calls cannot be swapped.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), dst + plaintext.size()) != 1) {
    return unexpected(openssl_error("ChaCha20-Poly1305 tag"));
  }
  return {};
}

Expected<std::string> x25519(const PkeyPtr& own, const X25519PublicKey& peer) {
  PkeyPtr peer_key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!peer_key) return unexpected(openssl_error("recipient key"));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::size_t len = 32;
  std::string shared(len, '\0');
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) != 1 || len != 32) {
    return unexpected(openssl_error("X25519"));
  }
  // A low-order recipient point gives the all-zero secret: refused, as the
  // format demands, since the file key would then be open to anyone.
  if (std::all_of(shared.begin(), shared.end(), [](char c) { return c == 0; })) {
    return unexpected("X25519: the recipient is a low-order point");
  }
  return shared;
}

// The recipient stanza and the header MAC: everything before the payload.
Expected<std::string> header_for(std::string_view file_key, const X25519PublicKey& recipient) {
  // A fresh key pair for each header: its public half goes into the stanza, and its private half
  // is freed on return, so the sender keeps nothing that could unwrap the file key.
  PkeyCtxPtr gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_keygen(gen.get(), &raw) != 1) {
    return unexpected(openssl_error("ephemeral key"));
  }
  PkeyPtr ephemeral(raw);
  std::string share(32, '\0');
  std::size_t share_len = share.size();
  if (EVP_PKEY_get_raw_public_key(ephemeral.get(), reinterpret_cast<unsigned char*>(share.data()), &share_len) != 1) {
    return unexpected(openssl_error("ephemeral share"));
  }
  auto shared = x25519(ephemeral, recipient);
  if (!shared) return unexpected(std::move(shared).error());
  // The format fixes this order, ephemeral share before recipient key. A reader rebuilds the same
  // 64 bytes, so swapping them would make the file unreadable.
  const std::string salt = share + std::string(reinterpret_cast<const char*>(recipient.data()), recipient.size());
  auto wrap_key = hkdf_sha256(*shared, salt, kX25519Label);
  if (!wrap_key) return unexpected(std::move(wrap_key).error());
  // A constant nonce does not repeat under one key here, since each wrap key comes from a new
  // ephemeral key and seals this one message.
  const std::uint8_t zero_nonce[12] = {};
  std::string wrapped;
  if (auto sealed = seal(*wrap_key, zero_nonce, file_key, wrapped); !sealed) return unexpected(sealed.error());

  std::string header(kVersionLine);
  header += "\n-> X25519 ";
  header += base64_unpadded(share);
  header += '\n';
  // 32 bytes give 43 characters: one body line, shorter than the 64 that
  // would need an empty line after it.
  header += base64_unpadded(wrapped);
  // The MAC covers the header up to and including these dashes. The space, the MAC and the newline
  // are therefore added only after it is computed.
  header += "\n---";
  // Derived from the file key, so whoever unwraps that key can check that the header was not
  // changed.
  auto mac_key = hkdf_sha256(file_key, {}, "header");
  if (!mac_key) return unexpected(std::move(mac_key).error());
  const auto mac = util::hmac_sha256(*mac_key, header);
  header += ' ';
  header += base64_unpadded(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  header += '\n';
  return header;
}

}  // namespace

// Decodes a Bech32 text "age1..." into the 32 key bytes. Character set, case, prefix and checksum
// are checked before any byte is regrouped, so a mistyped key is reported as such and not used.
Expected<X25519PublicKey> parse_age_recipient(std::string_view text) {
  bool lower = false;
  bool upper = false;
  for (const char c : text) {
    if (c < 33 || c > 126) return unexpected("invalid character in recipient");
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) return unexpected("mixed case");
  std::string s(text);
  // Text entirely in upper case is accepted, but the prefix, the alphabet and the checksum work on
  // lower case.
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::size_t sep = s.rfind('1');
  // At least the six checksum characters must follow the separator; with "age" the separator is at
  // 3, so ten characters are the minimum. This also keeps the later removal of six values from
  // underflowing.
  if (sep == std::string::npos || sep == 0 || sep + 7 > s.size()) {
    return unexpected("invalid length: no separator or checksum");
  }
  const std::string hrp = s.substr(0, sep);
  if (hrp != kRecipientHrp) return unexpected("wrong prefix \"" + hrp + "\", expected \"age\"");
  std::vector<std::uint8_t> values;
  // The checksum covers the prefix as its high bits, a zero, then its low five bits: "age" becomes
  // 3 3 3 0 1 7 5.
  for (const char c : hrp) values.push_back(static_cast<std::uint8_t>(c >> 5));
  values.push_back(0);
  for (const char c : hrp) values.push_back(static_cast<std::uint8_t>(c & 31));
  std::vector<std::uint8_t> data;
  for (std::size_t i = sep + 1; i < s.size(); ++i) {
    const auto at = kBech32Charset.find(s[i]);
    if (at == std::string_view::npos) return unexpected(std::string("invalid character '") + s[i] + "'");
    data.push_back(static_cast<std::uint8_t>(at));
  }
  values.insert(values.end(), data.begin(), data.end());
  if (bech32_polymod(values) != 1) return unexpected("invalid checksum");
  // The checksum values took part in the check above but are not key data.
  data.resize(data.size() - 6);
  // Regroup 5-bit values into bytes; leftover bits must be fewer than five
  // and all zero.
  X25519PublicKey key{};
  // A 32-byte key takes 52 values: 260 bits, of which the last four are zero padding. With 51
  // values, 31 bytes come out and seven bits are left, which the padding check refuses.
  std::size_t n = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const auto v : data) {
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // Tested before the write, so an overlong text cannot run past the array.
      if (n == key.size()) return unexpected("invalid length: more than 32 bytes");
      key[n++] = static_cast<std::uint8_t>((acc >> bits) & 0xff);
    }
  }
  if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return unexpected("invalid padding");
  if (n != key.size()) return unexpected("invalid length: " + std::to_string(n) + " bytes, expected 32");
  return key;
}

// Returns binary data: the text header, a 16-byte nonce, then the sealed chunks. A bad recipient
// is reported with its own prefix, apart from failures of the encryption itself.
Expected<std::string> encrypt_bundle(std::string_view plaintext, std::string_view recipient_text) {
  const auto recipient = parse_age_recipient(recipient_text);
  if (!recipient) return unexpected("support key invalid: " + recipient.error());
  auto fail = [](std::string message) { return unexpected("bundle encryption failed: " + std::move(message)); };

  auto file_key = util::random_bytes(kFileKeyBytes);
  if (!file_key) return fail(file_key.error());
  auto header = header_for(*file_key, *recipient);
  if (!header) return fail(header.error());
  auto nonce = util::random_bytes(kPayloadNonceBytes);
  if (!nonce) return fail(nonce.error());
  // The nonce is the salt here and is written in clear, because a reader needs it to derive the
  // same payload key.
  auto payload_key = hkdf_sha256(*file_key, *nonce, "payload");
  if (!payload_key) return fail(payload_key.error());

  // Rounds up: 65536 bytes make one chunk, 65537 make two. An empty plaintext still gets one
  // chunk, just a tag, so that the file has a marked end.
  const std::size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + kChunkBytes - 1) / kChunkBytes;
  std::string out;
  out.reserve(header->size() + nonce->size() + plaintext.size() + chunks * kTagBytes);
  out += *header;
  out += *nonce;
  // STREAM: an 11-byte big-endian chunk counter and a last-chunk flag form
  // each 12-byte nonce, so chunks can be neither reordered nor cut off.
  for (std::size_t i = 0; i < chunks; ++i) {
    std::uint8_t chunk_nonce[12] = {};
    // The counter's lowest byte lands at index 10 and the highest at index 3; chunk 258 sets byte
    // 9 to 1 and byte 10 to 2.
    for (int b = 0; b < 8; ++b) chunk_nonce[10 - b] = static_cast<std::uint8_t>((i >> (8 * b)) & 0xff);
    chunk_nonce[11] = i + 1 == chunks ? 1 : 0;
    // The last piece is cut to what remains, and for an empty plaintext it is empty.
    const auto piece = plaintext.substr(i * kChunkBytes, kChunkBytes);
    if (auto sealed = seal(*payload_key, chunk_nonce, piece, out); !sealed) return fail(sealed.error());
  }
  return out;
}

}  // namespace pallacor::diagnostics
