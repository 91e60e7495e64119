/*
 * Checks DPoP proofs and, for tests, makes them. The check splits and decodes the compact JWS,
 * verifies the signature with the key its own header carries, compares the claims with the request
 * and returns that key's thumbprint; TestDpopKey::proof takes the same steps in the other
 * direction. Both sides share the base64url and SHA-256 helpers, and both convert between the raw
 * signature of a JWS and the DER form that OpenSSL works with. OpenSSL objects are freed by hand.
 */
#include "dpop_check.h"

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <ctime>
#include <vector>

namespace pallacor::peers {
namespace {

using Bytes = std::vector<unsigned char>;

// Writes no padding: three bytes give four characters, a rest of one gives two and a rest of two
// gives three. A 32-byte hash thus becomes 43 characters and a 64-byte signature 86.
std::string b64url(const unsigned char* p, std::size_t n) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < n because n is unsigned: n - 2 would wrap round for inputs shorter than two
  // bytes.
  for (; i + 2 < n; i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (n - i == 1) {
    const unsigned v = p[i] << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
  } else if (n - i == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
  }
  return out;
}
std::string b64url(const Bytes& b) { return b64url(b.data(), b.size()); }
std::string b64url(const std::string& s) { return b64url(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// Padding is refused like any other character outside the alphabet; an empty text decodes to no
// bytes.
Expected<Bytes> unb64url(const std::string& s) {
  Bytes out;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '-')
      d = 62;
    else if (c == '_')
      d = 63;
    else
      return unexpected("bad base64url");
    // Old bits may shift out at the top, since at most the low 12 are still needed. For "QU" v is
    // 16 * 64 + 20 = 1044 with 12 bits held; 1044 >> 4 gives 65, "A", and 4 bits wait for the next
    // character.
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((v >> bits) & 0xff));
    }
  }
  return out;
}

Bytes sha256(const std::string& s) {
  Bytes d(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

// The caller owns the returned key and must free it; null stands for every kind of unusable JWK.
EVP_PKEY* key_from_jwk(const nlohmann::json& jwk) {
  if (!jwk.is_object() || jwk.value("kty", "") != "EC" || jwk.value("crv", "") != "P-256") return nullptr;
  auto x = unb64url(jwk.value("x", ""));
  auto y = unb64url(jwk.value("y", ""));
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  // 0x04 marks an uncompressed point, so the key is 65 bytes: the mark, X and Y. The builder below
  // keeps only a pointer to them until OSSL_PARAM_BLD_to_param copies them, so the vector must
  // live that long.
  Bytes point{0x04};
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

bool verify_es256(EVP_PKEY* key, const std::string& signed_part, const Bytes& sig) {
  // A JWS carries an ES256 signature as r and s of 32 bytes each, while EVP_DigestVerify expects
  // DER, hence the conversion.
  if (sig.size() != 64) return false;
  ECDSA_SIG* es = ECDSA_SIG_new();
  // The signature object takes over both numbers, so ECDSA_SIG_free releases them too.
  ECDSA_SIG_set0(es, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the output, which is why OPENSSL_free follows
  // below.
  const int der_len = i2d_ECDSA_SIG(es, &der);
  ECDSA_SIG_free(es);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len),
                             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  return ok;
}

}  // namespace

Expected<std::string> check_dpop_proof(const std::string& proof, const DpopExpectation& expected) {
  const auto d1 = proof.find('.');
  // Exactly three parts are wanted: "a.b.c" passes, "a.b" and "a.b.c.d" do not. Without a first
  // dot the search must not go on, as npos + 1 wraps to 0.
  const auto d2 = d1 == std::string::npos ? d1 : proof.find('.', d1 + 1);
  if (d2 == std::string::npos || proof.find('.', d2 + 1) != std::string::npos) return unexpected("not a compact JWS");
  auto header_bytes = unb64url(proof.substr(0, d1));
  auto claims_bytes = unb64url(proof.substr(d1 + 1, d2 - d1 - 1));
  auto sig = unb64url(proof.substr(d2 + 1));
  if (!header_bytes || !claims_bytes || !sig) return unexpected("bad base64url");
  // The last argument turns exceptions off; text that does not parse gives a discarded value,
  // which the is_object() test then refuses.
  const auto header = nlohmann::json::parse(header_bytes->begin(), header_bytes->end(), nullptr, false);
  const auto claims = nlohmann::json::parse(claims_bytes->begin(), claims_bytes->end(), nullptr, false);
  if (!header.is_object() || !claims.is_object()) return unexpected("header or claims not JSON objects");
  if (header.value("typ", "") != "dpop+jwt") return unexpected("typ is not dpop+jwt");
  if (header.value("alg", "") != "ES256") return unexpected("alg is not ES256");
  if (!header.contains("jwk")) return unexpected("no jwk");
  EVP_PKEY* key = key_from_jwk(header["jwk"]);
  if (key == nullptr) return unexpected("jwk is not a P-256 public key");
  // The signature covers the two encoded parts and the dot between them exactly as sent; dumping
  // the parsed JSON again could give other bytes.
  const bool sig_ok = verify_es256(key, proof.substr(0, d2), *sig);
  EVP_PKEY_free(key);
  if (!sig_ok) return unexpected("signature does not verify");
  if (!claims.contains("htm") || claims["htm"] != expected.method) return unexpected("htm does not match");
  if (!claims.contains("htu") || claims["htu"] != expected.url) return unexpected("htu does not match");
  if (!claims.contains("ath") || claims["ath"] != b64url(sha256(expected.access_token))) {
    return unexpected("ath does not match");
  }
  if (!claims.contains("iat") || !claims["iat"].is_number_integer()) return unexpected("no iat");
  if (!claims.contains("jti") || !claims["jti"].is_string()) return unexpected("no jti");
  // The JWK thumbprint: the required members in name order, no blanks.
  const auto& jwk = header["jwk"];
  // The default nlohmann::json object sorts its keys, so the hash does not depend on the order in
  // the received header; ordered_json would break this.
  const nlohmann::json required = {{"crv", jwk["crv"]}, {"kty", jwk["kty"]}, {"x", jwk["x"]}, {"y", jwk["y"]}};
  return b64url(sha256(required.dump()));
}

TestDpopKey::TestDpopKey() : key_(EVP_EC_gen("P-256")) {}

TestDpopKey::~TestDpopKey() { EVP_PKEY_free(key_); }

std::string TestDpopKey::proof(const DpopExpectation& c) const {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  Bytes xb(32), yb(32);
  // Padding to 32 bytes keeps leading zeros, without which key_from_jwk would refuse about one
  // coordinate in 256.
  BN_bn2binpad(x, xb.data(), 32);
  BN_bn2binpad(y, yb.data(), 32);
  BN_free(x);
  BN_free(y);
  const nlohmann::json header = {{"typ", "dpop+jwt"},
                                 {"alg", "ES256"},
                                 {"jwk", {{"kty", "EC"}, {"crv", "P-256"}, {"x", b64url(xb)}, {"y", b64url(yb)}}}};
  // Fresh random bytes make two proofs for the same request differ in their jti.
  Bytes jti(16);
  RAND_bytes(jti.data(), 16);
  const nlohmann::json claims = {{"htm", c.method},
                                 {"htu", c.url},
                                 {"iat", static_cast<long long>(std::time(nullptr))},
                                 {"jti", b64url(jti)},
                                 {"ath", b64url(sha256(c.access_token))}};
  const std::string signing_input = b64url(header.dump()) + "." + b64url(claims.dump());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t der_len = 0;
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_);
  // The first call only asks for the largest possible size; the second signs and sets der_len to
  // the length really used, which can be smaller.
  EVP_DigestSign(md, nullptr, &der_len, reinterpret_cast<const unsigned char*>(signing_input.data()),
                 signing_input.size());
  Bytes der(der_len);
  EVP_DigestSign(md, der.data(), &der_len, reinterpret_cast<const unsigned char*>(signing_input.data()),
                 signing_input.size());
  EVP_MD_CTX_free(md);
  // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
  Bytes raw(64);
  BN_bn2binpad(ECDSA_SIG_get0_r(es), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(es), raw.data() + 32, 32);
  ECDSA_SIG_free(es);
  return signing_input + "." + b64url(raw);
}

// The key lives only for this call, so each proof has another thumbprint and looks like another
// device's; keep one TestDpopKey to stay the same device.
std::string make_test_dpop_proof(const DpopExpectation& claims) { return TestDpopKey().proof(claims); }

}  // namespace pallacor::peers
