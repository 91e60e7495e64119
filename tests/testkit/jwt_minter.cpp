/*
 * Generates a key that fits the algorithm name, publishes it as a JWK and signs compact tokens
 * with it. Both sign() overloads end in signature(), which picks the digest, padding and output
 * form from the minter's own algorithm. HMAC minters hold only the secret text and have no OpenSSL
 * key.
 */
#include "testkit/jwt_minter.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

#include "util/base64.h"

namespace pallacor::testkit {

namespace {

// Only the suffix counts: RS256, PS256, ES256 and HS256 all give SHA-256. EdDSA has no such
// suffix, and signature() does not ask for its digest.
const EVP_MD* md_of(const std::string& alg) {
  if (alg.ends_with("256")) return EVP_sha256();
  if (alg.ends_with("384")) return EVP_sha384();
  if (alg.ends_with("512")) return EVP_sha512();
  return nullptr;
}

// Encodes the number as big-endian bytes, at least `pad` long. Without padding, a coordinate that
// happens to fit in 31 bytes would come out short, while a JWK needs the full 32 for P-256. RSA
// numbers use no padding, so the exponent 65537 takes 3 bytes.
std::string bn_param(EVP_PKEY* key, const char* name, std::size_t pad = 0) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("no key parameter");
  std::size_t len = std::max<std::size_t>(pad, static_cast<std::size_t>(BN_num_bytes(bn)));
  std::string out(len, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(len));
  BN_free(bn);
  return util::base64url_encode(out);
}

}  // namespace

JwtMinter::JwtMinter(std::string alg, std::string kid, std::string hmac_secret)
    : alg_(std::move(alg)), kid_(std::move(kid)), secret_(std::move(hmac_secret)) {
  EVP_PKEY* key = nullptr;
  if (alg_.starts_with("RS") || alg_.starts_with("PS")) {
    key = EVP_RSA_gen(2048);
  } else if (alg_ == "ES256") {
    key = EVP_EC_gen("P-256");
  } else if (alg_ == "ES384") {
    key = EVP_EC_gen("P-384");
  } else if (alg_ == "EdDSA") {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  } else if (alg_.starts_with("HS")) {
    // Leaves key_ empty, so pkey() is null for HMAC minters.
    return;
  }
  // Also reached with a null key for a name no branch knows, such as ES512.
  if (!key) throw std::runtime_error("cannot make a key for " + alg_);
  key_.reset(key, EVP_PKEY_free);
}

util::JsonValue JwtMinter::public_jwk() const {
  util::JsonValue j = util::JsonValue::object();
  if (alg_.starts_with("RS") || alg_.starts_with("PS")) {
    j["kty"] = "RSA";
    j["n"] = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
    j["e"] = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E);
  } else if (alg_.starts_with("ES")) {
    const std::size_t coord = alg_ == "ES256" ? 32 : 48;
    j["kty"] = "EC";
    j["crv"] = alg_ == "ES256" ? "P-256" : "P-384";
    j["x"] = bn_param(key_.get(), OSSL_PKEY_PARAM_EC_PUB_X, coord);
    j["y"] = bn_param(key_.get(), OSSL_PKEY_PARAM_EC_PUB_Y, coord);
  } else if (alg_ == "EdDSA") {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    j["kty"] = "OKP";
    j["crv"] = "Ed25519";
    j["x"] = util::base64url_encode(std::string(reinterpret_cast<char*>(raw), len));
  } else {
    // For HMAC the JWK carries the secret itself, since there is no public half.
    j["kty"] = "oct";
    j["k"] = util::base64url_encode(secret_);
  }
  j["kid"] = kid_;
  j["alg"] = alg_;
  j["use"] = "sig";
  return j;
}

std::string JwtMinter::sign(const util::JsonValue& claims) const {
  util::JsonValue header = {{"alg", alg_}, {"kid", kid_}, {"typ", "JWT"}};
  return sign(header, claims);
}

// The given header is encoded as it stands and never consulted for signing, so a test can claim
// another algorithm or key id than the one really used.
std::string JwtMinter::sign(const util::JsonValue& header, const util::JsonValue& claims) const {
  const std::string input =
      util::base64url_encode(util::to_text(header)) + "." + util::base64url_encode(util::to_text(claims));
  return input + "." + util::base64url_encode(signature(input));
}

std::string JwtMinter::signature(const std::string& input) const {
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  if (alg_.starts_with("HS")) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md_of(alg_), secret_.data(), static_cast<int>(secret_.size()), data, input.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 hashes internally, so OpenSSL requires a null digest for it. `pctx` belongs to `md`
  // and is not freed separately.
  EVP_DigestSignInit(md, &pctx, alg_ == "EdDSA" ? nullptr : md_of(alg_), nullptr, key_.get());
  if (alg_.starts_with("PS")) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    // JWS fixes the PSS salt at the digest length, 32 bytes for PS256.
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  std::size_t len = 0;
  // The first call only asks for the size. For ECDSA that is an upper bound, as DER length varies,
  // hence the resize after the second call.
  EVP_DigestSign(md, nullptr, &len, data, input.size());
  std::vector<unsigned char> sig(len);
  EVP_DigestSign(md, sig.data(), &len, data, input.size());
  EVP_MD_CTX_free(md);
  sig.resize(len);
  if (!alg_.starts_with("ES")) return std::string(sig.begin(), sig.end());
  // DER to r||s.
  const unsigned char* p = sig.data();
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  // Each half is left-padded to the coordinate width, so ES256 always gives 64 bytes and ES384
  // gives 96.
  const std::size_t coord = alg_ == "ES256" ? 32 : 48;
  std::string out(2 * coord, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(coord));
  BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(out.data() + coord), static_cast<int>(coord));
  ECDSA_SIG_free(es);
  return out;
}

}  // namespace pallacor::testkit
