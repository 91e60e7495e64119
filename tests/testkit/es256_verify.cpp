/*
 * Builds a P-256 public key from bare coordinates and verifies the signature over the SHA-256
 * digest of the message. The signature is re-encoded as DER first, because OpenSSL's verify call
 * takes ECDSA signatures in that form. A wrong length, a key OpenSSL rejects and a signature that
 * does not match all give the same false.
 */
#include "testkit/es256_verify.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

#include "util/ecdsa_signature.h"

namespace pallacor::testkit {

bool es256_verify(std::span<const std::uint8_t, 64> public_xy, std::string_view message,
                  std::span<const std::uint8_t> raw_signature) {
  if (raw_signature.size() != 64) return false;
  std::vector<unsigned char> point(65);
  // 0x04 marks an uncompressed point, so the key is 1 + 32 + 32 = 65 bytes.
  point[0] = 0x04;
  std::copy(public_xy.begin(), public_xy.end(), point.begin() + 1);
  // The parameters point into `point`, which must stay alive until EVP_PKEY_fromdata has run.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                   EVP_PKEY_CTX_free);
  EVP_PKEY* raw_key = nullptr;
  if (!from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, EVP_PKEY_free);
  const auto der = util::ecdsa_raw_p256_to_der(std::span<const std::uint8_t, 64>(raw_signature.data(), 64));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The checks run left to right, so no null context or empty DER reaches OpenSSL.
  return md && !der.empty() && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), der.data(), der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace pallacor::testkit
