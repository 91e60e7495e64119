/*
 * Decodes compact JWS tokens, builds OpenSSL public keys from JSON Web Key members and checks
 * signatures with them. A token passes through decode_jws_header, which yields the algorithm and
 * the key id, and through split_compact_jws, which yields the signed text and the raw signature;
 * verify_jws_signature then needs that split token, an algorithm and a VerificationKey. The key's
 * type is fixed when it is built and compared with the algorithm before OpenSSL sees the
 * signature. The functions share no mutable state, and failures come back as error values.
 */
#include "auth/jws.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>
#include <utility>

#include "util/base64.h"
#include "util/json_quick.h"
#include "util/json_reader.h"
#include "util/openssl_ptr.h"

namespace pallacor::auth {

namespace {

// Both lookups walk this one table and compare names exactly, letter case included. An algorithm
// without a row here is not recognised by name and has the empty string as its name.
constexpr std::array<std::pair<std::string_view, JwsAlg>, 12> kAlgNames = {{
    {"HS256", JwsAlg::HS256},
    {"HS384", JwsAlg::HS384},
    {"HS512", JwsAlg::HS512},
    {"ES256", JwsAlg::ES256},
    {"ES384", JwsAlg::ES384},
    {"RS256", JwsAlg::RS256},
    {"RS384", JwsAlg::RS384},
    {"RS512", JwsAlg::RS512},
    {"PS256", JwsAlg::PS256},
    {"PS384", JwsAlg::PS384},
    {"PS512", JwsAlg::PS512},
    {"EdDSA", JwsAlg::EdDSA},
}};

using BnPtr = util::OpensslPtr<BIGNUM, BN_free>;
using ParamBldPtr = util::OpensslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = util::OpensslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using PkeyCtxPtr = util::OpensslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = util::OpensslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Gives a bare pointer that the caller owns; each from_ function hands it at once to a
// VerificationKey, which frees it.
Expected<EVP_PKEY*> pkey_from_params(const char* type, OSSL_PARAM_BLD* bld) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  // The tests run left to right, so the two null checks have to stay ahead of the calls that use
  // those pointers.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || !key) {
    return unexpected("the key parameters are not a valid public key");
  }
  return key;
}

// EdDSA gets a null digest because Ed25519 hashes internally and OpenSSL refuses a digest named
// for it. The HMAC names get null as well, but key_fits has turned them away before this is
// called.
const EVP_MD* digest_of(JwsAlg alg) {
  switch (alg) {
    case JwsAlg::ES256:
    case JwsAlg::RS256:
    case JwsAlg::PS256:
      return EVP_sha256();
    case JwsAlg::ES384:
    case JwsAlg::RS384:
    case JwsAlg::PS384:
      return EVP_sha384();
    case JwsAlg::RS512:
    case JwsAlg::PS512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// Ties the elliptic-curve algorithms to one curve each: ES256 with a P-384 key is refused just as
// an RSA key would be.
bool key_fits(JwsAlg alg, VerificationKey::Type type) {
  switch (alg) {
    case JwsAlg::RS256:
    case JwsAlg::RS384:
    case JwsAlg::RS512:
    case JwsAlg::PS256:
    case JwsAlg::PS384:
    case JwsAlg::PS512:
      return type == VerificationKey::Type::Rsa;
    case JwsAlg::ES256:
      return type == VerificationKey::Type::EcP256;
    case JwsAlg::ES384:
      return type == VerificationKey::Type::EcP384;
    case JwsAlg::EdDSA:
      return type == VerificationKey::Type::Ed25519;
    default:
      return false;  // HMAC: never with a public key
  }
}

// A JWS ECDSA signature is r then s, each the curve's size; OpenSSL wants
// DER: SEQUENCE { INTEGER r, INTEGER s }. Encoded here directly (no big
// numbers, no allocation): each integer minimal, with a 0 byte before a high
// first bit. At most 2 * (2 + 49) = 102 content bytes (P-384): the long form
// of the length, needed beyond 127 only, never comes up.
struct EcdsaDer {
  // Two bytes for the SEQUENCE tag and length, then the 102 content bytes at most: 104 in all.
  std::array<unsigned char, 2 + 2 * (2 + 49)> bytes{};
  std::size_t size = 0;
};

// For P-256 the input must be 64 bytes. If r starts with 0x80 it takes 2 + 33 = 35 bytes, and if s
// starts with 00 7F it takes 2 + 31 = 33, so the content length is 68 and the size 70.
Expected<EcdsaDer> ecdsa_jws_to_der(std::string_view sig, std::size_t coord_bytes) {
  if (sig.size() != 2 * coord_bytes) return unexpected("InvalidSignature");
  EcdsaDer der;
  der.bytes[0] = 0x30;
  // Writing starts behind the tag and the length byte; the length is known only after both
  // integers and is filled in last.
  std::size_t at = 2;
  auto integer = [&](std::string_view be) {
    // Leading zeros go, but the last byte stays even if it is zero, since an INTEGER needs at
    // least one content byte.
    std::size_t skip = 0;
    while (skip + 1 < be.size() && be[skip] == '\0') ++skip;
    be.remove_prefix(skip);
    // DER integers are signed: without the extra 0 byte, a first byte of 0x80 or above would read
    // as a negative number.
    const bool pad = (static_cast<unsigned char>(be[0]) & 0x80u) != 0;
    der.bytes[at++] = 0x02;
    der.bytes[at++] = static_cast<unsigned char>(be.size() + (pad ? 1 : 0));
    if (pad) der.bytes[at++] = 0;
    for (char c : be) der.bytes[at++] = static_cast<unsigned char>(c);
  };
  integer(sig.substr(0, coord_bytes));
  integer(sig.substr(coord_bytes));
  der.bytes[1] = static_cast<unsigned char>(at - 2);
  der.size = at;
  return der;
}

}  // namespace

std::optional<JwsAlg> jws_alg_from_name(std::string_view name) {
  for (const auto& [n, a] : kAlgNames) {
    if (n == name) return a;
  }
  return std::nullopt;
}

std::string_view jws_alg_name(JwsAlg alg) {
  for (const auto& [n, a] : kAlgNames) {
    if (a == alg) return n;
  }
  return "";
}

Expected<CompactJws> split_compact_jws(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return unexpected("InvalidToken: not three parts");
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return unexpected("InvalidToken: not three parts");
  }
  auto header = util::base64url_decode(token.substr(0, first));
  // In "aa.bb.cc" the points are at 2 and 5, so the payload starts at 3 and is 5 - 2 - 1 = 2
  // characters long.
  auto payload = util::base64url_decode(token.substr(first + 1, second - first - 1));
  auto signature = util::base64url_decode(token.substr(second + 1));
  if (!header || !payload || !signature) return unexpected("InvalidToken: bad base64url");
  // The signature covers the encoded characters, not the decoded JSON, so the signed text is cut
  // from the token unchanged, here its first `second` characters.
  return CompactJws{token.substr(0, second), std::move(*header), std::move(*payload), std::move(*signature)};
}

namespace {

// The header as the quick reader sees it: none where the full reader must
// decide (or name a fault).
std::optional<JwsHeader> quick_header(std::string_view header_json) {
  const auto object = util::quick_read_json_object(header_json);
  if (!object) return std::nullopt;
  const util::JsonQuickMember* alg = object->find("alg");
  // A wrong type or an unknown name is not reported here. It gives none like unreadable text, and
  // the full reader then words the error.
  if (!alg || alg->kind != util::JsonKind::kString) return std::nullopt;
  const auto known = jws_alg_from_name(alg->text);
  if (!known) return std::nullopt;
  JwsHeader h;
  h.alg = *known;
  if (const util::JsonQuickMember* kid = object->find("kid"); kid && kid->kind != util::JsonKind::kNull) {
    if (kid->kind != util::JsonKind::kString) return std::nullopt;
    // The text is copied into a string of its own, so the result does not depend on header_json,
    // which ends with the caller.
    h.kid.emplace(kid->text);
  }
  return h;
}

}  // namespace

// Looks only at the text before the first point, so success says nothing about the other parts.
// The algorithm and the kid are the token's own claims until its signature has been checked.
Expected<JwsHeader> decode_jws_header(std::string_view token) {
  const auto first = token.find('.');
  auto header_json = util::base64url_decode(token.substr(0, first == std::string_view::npos ? token.size() : first));
  if (first == std::string_view::npos || !header_json) return unexpected("InvalidToken");
  if (auto quick = quick_header(*header_json)) return std::move(*quick);
  auto tree = util::read_json_tree(*header_json);
  if (!tree) return unexpected("InvalidHeader: " + tree.error().to_string());
  if (tree->kind() != util::JsonKind::kObject) return unexpected("InvalidHeader: not a JSON object");
  const util::JsonNode* alg = tree->find("alg");
  if (!alg) return unexpected("InvalidHeader: missing field `alg`");
  auto alg_text = alg->as_string();
  if (!alg_text) return unexpected("InvalidHeader: " + alg_text.error().to_string());
  const auto known = jws_alg_from_name(*alg_text);
  if (!known) return unexpected("InvalidAlgorithmName");
  JwsHeader h;
  h.alg = *known;
  // A null kid counts as absent; any other value that is not a string is an error.
  if (const util::JsonNode* kid = tree->find("kid"); kid && !kid->is_null()) {
    auto kid_text = kid->as_string();
    if (!kid_text) return unexpected("InvalidHeader: " + kid_text.error().to_string());
    h.kid = std::move(*kid_text);
  }
  return h;
}

// n and e are big-endian unsigned numbers: the common exponent "AQAB" decodes to the bytes 01 00
// 01, which is 65537. An empty member would become the number 0 and is refused.
Expected<VerificationKey> VerificationKey::from_rsa(std::string_view n, std::string_view e) {
  auto n_bytes = util::base64url_decode(n);
  auto e_bytes = util::base64url_decode(e);
  if (!n_bytes || !e_bytes || n_bytes->empty() || e_bytes->empty()) return unexpected("bad base64url in n or e");
  BnPtr bn_n(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(n_bytes->data()), static_cast<int>(n_bytes->size()), nullptr));
  BnPtr bn_e(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(e_bytes->data()), static_cast<int>(e_bytes->size()), nullptr));
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The builder keeps references to the numbers, not copies, so bn_n and bn_e must live until
  // pkey_from_params has converted it.
  if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    return unexpected("cannot build the RSA parameters");
  }
  auto key = pkey_from_params("RSA", bld.get());
  if (!key) return unexpected(key.error());
  return VerificationKey(Type::Rsa, *key);
}

Expected<VerificationKey> VerificationKey::from_ec(std::string_view crv, std::string_view x, std::string_view y) {
  const bool p256 = crv == "P-256";
  if (!p256 && crv != "P-384") return unexpected("unsupported curve");
  // The coordinate size of the curve in bytes. Shorter values are not padded: both coordinates
  // must have exactly this length.
  const std::size_t coord = p256 ? 32 : 48;
  auto xb = util::base64url_decode(x);
  auto yb = util::base64url_decode(y);
  if (!xb || !yb) return unexpected("bad base64url in x or y");
  if (xb->size() != coord || yb->size() != coord) return unexpected("coordinate of the wrong length");
  // The byte 0x04 marks an uncompressed point, followed by x and y: 65 bytes for P-256 and 97 for
  // P-384. The string must outlive the conversion below, as the builder only refers to it.
  const std::string point = std::string(1, '\x04') + *xb + *yb;
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The length 0 makes OpenSSL measure the group name itself.
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, p256 ? "prime256v1" : "secp384r1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return unexpected("cannot build the EC parameters");
  }
  auto key = pkey_from_params("EC", bld.get());
  if (!key) return unexpected(key.error());
  return VerificationKey(p256 ? Type::EcP256 : Type::EcP384, *key);
}

Expected<VerificationKey> VerificationKey::from_ed25519(std::string_view x) {
  auto xb = util::base64url_decode(x);
  if (!xb || xb->size() != 32) return unexpected("an Ed25519 key is 32 bytes of base64url");
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(xb->data()), xb->size());
  if (!key) return unexpected("the key is not a valid Ed25519 public key");
  return VerificationKey(Type::Ed25519, key);
}

// Owns the key from the call on, whatever the outcome: a refused key is freed here, so the caller
// must not free it again.
Expected<VerificationKey> VerificationKey::from_evp(EVP_PKEY* key) {
  if (!key) return unexpected("no key");
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return VerificationKey(Type::Rsa, key);
    case EVP_PKEY_ED25519:
      return VerificationKey(Type::Ed25519, key);
    // The base id is the same for every curve, so the group name decides; a curve other than these
    // two ends in the refusal below.
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t len = 0;
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len);
      const std::string_view g(group, len);
      if (g == "prime256v1") return VerificationKey(Type::EcP256, key);
      if (g == "secp384r1") return VerificationKey(Type::EcP384, key);
      break;
    }
    default:
      break;
  }
  EVP_PKEY_free(key);
  return unexpected("unsupported key type");
}

// The algorithm is the caller's argument, and nothing here compares it with the one in the token's
// header.
Expected<void> verify_jws_signature(const CompactJws& jws, JwsAlg alg, const VerificationKey& key) {
  if (!key_fits(alg, key.type())) return unexpected("InvalidAlgorithm");
  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md) return unexpected("InvalidSignature");
  // Set by the init call and owned by md, so it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(md.get(), &pctx, digest_of(alg), nullptr, key.evp()) != 1) {
    return unexpected("InvalidSignature");
  }
  // Declared outside the switch because `signature` may become a view into it and is read after
  // the switch ends.
  EcdsaDer der;
  std::string_view signature = jws.signature;
  switch (alg) {
    case JwsAlg::PS256:
    case JwsAlg::PS384:
    case JwsAlg::PS512:
      // PSS has to be asked for, with the salt as long as the digest and the same digest for the
      // mask: for PS256, a 32-byte salt and SHA-256 in both places.
      if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
          EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
          EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digest_of(alg)) != 1) {
        return unexpected("InvalidSignature");
      }
      break;
    case JwsAlg::RS256:
    case JwsAlg::RS384:
    case JwsAlg::RS512:
      // PKCS #1 v1.5 is what an RSA key verifies with unless told otherwise;
      // setting it again costs a parameter translation per token.
      break;
    case JwsAlg::ES256:
    case JwsAlg::ES384: {
      auto converted = ecdsa_jws_to_der(jws.signature, alg == JwsAlg::ES256 ? 32 : 48);
      if (!converted) return unexpected(converted.error());
      der = *converted;
      signature = std::string_view(reinterpret_cast<const char*>(der.bytes.data()), der.size);
      break;
    }
    default:
      break;
  }
  // Done in a single call because Ed25519 in OpenSSL has no piecewise update and final.
  const int ok =
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(jws.signing_input.data()), jws.signing_input.size());
  // Only 1 means a match; 0 is a mismatch and other values are errors, so a plain test for
  // non-zero would accept a failed check.
  if (ok != 1) return unexpected("InvalidSignature");
  return {};
}

}  // namespace pallacor::auth
