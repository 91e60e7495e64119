/*
 * Converts each way through OpenSSL's ECDSA_SIG, which a SigPtr frees on every return path.
 */
#include "util/ecdsa_signature.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <memory>

namespace pallacor::util {

namespace {
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using SigPtr = std::unique_ptr<ECDSA_SIG, SigFree>;
}  // namespace

std::optional<std::array<std::uint8_t, 64>> ecdsa_der_to_raw_p256(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  // d2i moves p past what it read, so bytes left over after the SEQUENCE are refused.
  if (!sig || p != der.data() + der.size()) return std::nullopt;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::array<std::uint8_t, 64> raw{};
  // Shorter numbers are padded with zeros on the left; one that needs more than 32 bytes gives -1.
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) {
    return std::nullopt;
  }
  return raw;
}

std::vector<std::uint8_t> ecdsa_raw_p256_to_der(std::span<const std::uint8_t, 64> raw) {
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  // set0 takes over r and s only when it succeeds, so until then they are freed here.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  // The call without a buffer only measures.
  const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_ECDSA_SIG(sig.get(), &out);
  return der;
}

}  // namespace pallacor::util
