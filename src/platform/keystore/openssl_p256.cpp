/*
 * Makes P-256 keys, exports their public half and signs digests through OpenSSL's EVP interface,
 * giving numbers as 32-byte big-endian fields. A caller gets a context from p256_sign_context()
 * once and passes it to p256_sign_digest() for each digest. OpenSSL's error queue belongs to the
 * thread, so openssl_error() has to run on the thread of the failed call.
 */
#include "platform/keystore/openssl_p256.h"

#include <openssl/core_names.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "util/ecdsa_signature.h"

namespace pallacor::platform::keystore {

SystemError openssl_error(std::string_view fallback) {
  const unsigned long e = ERR_get_error();
  // Drops the later entries too, so they are not taken for the cause of the next failure.
  ERR_clear_error();
  if (e == 0) return SystemError{std::string(fallback), 0};
  const char* reason = ERR_reason_error_string(e);
  return SystemError{reason ? reason : std::string(fallback), static_cast<std::uint32_t>(e)};
}

Expected<PkeyPtr, SystemError> generate_p256_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return unexpected(openssl_error("key generation failed"));
  return key;
}

bool is_p256_key(EVP_PKEY* key) {
  char group[32] = {};
  std::size_t length = 0;
  // "prime256v1" is OpenSSL's own name for P-256.
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

Expected<std::vector<std::uint8_t>, SystemError> p256_public_blob(EVP_PKEY* key) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  std::uint8_t xy[64];
  // BN_bn2binpad pads with zeros on the left and fails if the number needs more than 32 bytes. If
  // y cannot be read it stays null, which BN_free accepts.
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 && BN_bn2binpad(x, xy, 32) == 32 &&
                  BN_bn2binpad(y, xy + 32, 32) == 32;
  BN_free(x);
  BN_free(y);
  if (!ok) return unexpected(openssl_error("public key not readable"));
  return ecc_p256_public_blob(std::span<const std::uint8_t, 32>(xy, 32),
                              std::span<const std::uint8_t, 32>(xy + 32, 32));
}

Expected<PkeyCtxPtr, SystemError> p256_sign_context(EVP_PKEY* key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return unexpected(openssl_error("signing failed"));
  return ctx;
}

Expected<std::vector<std::uint8_t>, SystemError> p256_sign_digest(EVP_PKEY_CTX* sign_context, const Digest256& digest) {
  // A P-256 signature in DER takes at most 72 bytes: 2 for the sequence header and 35 for each
  // integer. der_length goes in as the room and comes back as the size used.
  std::uint8_t der[80];
  std::size_t der_length = sizeof der;
  if (EVP_PKEY_sign(sign_context, der, &der_length, digest.data(), digest.size()) != 1) {
    return unexpected(openssl_error("signing failed"));
  }
  auto raw = util::ecdsa_der_to_raw_p256(std::span<const std::uint8_t>(der, der_length));
  if (!raw) return unexpected(SystemError{"signature not a P-256 signature", 0});
  return std::vector<std::uint8_t>(raw->begin(), raw->end());
}

}  // namespace pallacor::platform::keystore
