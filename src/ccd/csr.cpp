/*
 * Makes a P-256 key pair and a PKCS#10 request signed by it, and hands both back as PEM text.
 * build_csr runs the steps in order: make_p256_key draws a scalar and derives the public point,
 * parse_subject turns kCsrSubject into a name, the request is filled in and signed, and pem_text
 * copies both results out of their BIOs. OpenSSL objects sit in owning pointers, so an early
 * return frees what was made so far and yields no half-filled pair.
 */
#include "ccd/csr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/keystore/openssl_p256.h"
#include "util/openssl_ptr.h"
#include "util/random.h"

namespace pallacor::ccd {
namespace {

using BnPtr = util::OpensslPtr<BIGNUM, BN_clear_free>;
using BnCtxPtr = util::OpensslPtr<BN_CTX, BN_CTX_free>;
using GroupPtr = util::OpensslPtr<EC_GROUP, EC_GROUP_free>;
using PointPtr = util::OpensslPtr<EC_POINT, EC_POINT_free>;
using ParamBldPtr = util::OpensslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = util::OpensslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using PkeyCtxPtr = util::OpensslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using ReqPtr = util::OpensslPtr<X509_REQ, X509_REQ_free>;
using NamePtr = util::OpensslPtr<X509_NAME, X509_NAME_free>;
using BioPtr = util::OpensslPtr<BIO, BIO_free_all>;
using platform::keystore::PkeyPtr;

std::string openssl_message(const char* fallback) { return platform::keystore::openssl_error(fallback).message; }

// Wipes the scalar's bytes when the key has been made (or given up on).
struct ScalarBytes {
  std::array<std::uint8_t, 32> bytes{};
  ~ScalarBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Draws 32 bytes until they form a scalar in [1, n-1]; for P-256 a redraw is
// needed about once in 2^32 tries, but a biased or zero key must never pass.
Expected<PkeyPtr> make_p256_key() {
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  BnCtxPtr bn_ctx(BN_CTX_new());
  if (!group || !bn_ctx) return unexpected("key: " + openssl_message("curve not available"));
  // Borrowed from the group: it must not be freed, and it is valid only while `group` lives.
  const BIGNUM* order = EC_GROUP_get0_order(group.get());

  ScalarBytes scalar;
  BnPtr priv;
  for (;;) {
    if (auto r = util::random_fill(scalar.bytes); !r) return unexpected("key: " + r.error());
    // Reads the bytes as a big-endian number. The reset also wipes and frees a candidate rejected
    // in the round before, through BN_clear_free.
    priv.reset(BN_bin2bn(scalar.bytes.data(), static_cast<int>(scalar.bytes.size()), nullptr));
    if (!priv) return unexpected("key: " + openssl_message("scalar not readable"));
    // A draw of n + 5 is thrown away, not reduced to 5, because reduction would make small scalars
    // likelier than the rest.
    if (!BN_is_zero(priv.get()) && BN_cmp(priv.get(), order) < 0) break;
  }

  PointPtr pub(EC_POINT_new(group.get()));
  // With the scalar in the generator's place and no second point, this computes priv * G, the
  // public key.
  if (!pub || EC_POINT_mul(group.get(), pub.get(), priv.get(), nullptr, nullptr, bn_ctx.get()) != 1) {
    return unexpected("key: " + openssl_message("public point not derivable"));
  }
  // An uncompressed point is the form byte 0x04, then 32 bytes of x and 32 of y: 1 + 32 + 32 = 65.
  std::array<unsigned char, 65> point{};
  if (EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(),
                         bn_ctx.get()) != point.size()) {
    return unexpected("key: " + openssl_message("public point not encodable"));
  }

  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The builder keeps references to the pushed values, so `priv` and `point` must stay alive and
  // unchanged until OSSL_PARAM_BLD_to_param copies them.
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return unexpected("key: " + openssl_message("key parameters not buildable"));
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) <= 0 || key == nullptr) {
    return unexpected("key: " + openssl_message("key not buildable"));
  }
  return PkeyPtr(key);
}

// Splits at the first '=', here into "CN" and "zelvo-gateway-client". kCsrSubject must therefore
// stay a single type=value pair: a comma and a second attribute would become part of the value.
Expected<NamePtr> parse_subject() {
  NamePtr name(X509_NAME_new());
  const std::string_view subject = kCsrSubject;
  const auto eq = subject.find('=');
  const std::string type(subject.substr(0, eq));
  const std::string value(subject.substr(eq + 1));
  // The first -1 takes the length from the terminating null, the second appends the entry at the
  // end, and 0 starts a new RDN for it.
  if (!name || X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
    return unexpected("subject: " + openssl_message("name not buildable"));
  }
  return name;
}

// DER of an empty SEQUENCE OF Extension: the extensionRequest value that
// asks for no extensions. Written directly because some OpenSSL releases
// skip the attribute altogether when given an empty extension list.
constexpr unsigned char kEmptyExtensions[] = {0x30, 0x00};

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the text is copied while the BIO
// is still alive. Empty output counts as an error.
Expected<std::string> pem_text(BIO* bio, const char* prefix) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  if (n <= 0 || data == nullptr) return unexpected(std::string(prefix) + openssl_message("empty PEM"));
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

Expected<CsrPair> build_csr() {
  auto key = make_p256_key();
  if (!key) return unexpected(key.error());
  auto subject = parse_subject();
  if (!subject) return unexpected(subject.error());

  ReqPtr req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_subject_name(req.get(), subject->get()) != 1 || X509_REQ_set_pubkey(req.get(), key->get()) != 1 ||
      X509_REQ_add1_attr_by_NID(req.get(), NID_ext_req, V_ASN1_SEQUENCE, kEmptyExtensions, sizeof kEmptyExtensions) !=
          1) {
    return unexpected("csr builder: " + openssl_message("request not buildable"));
  }
  // Signing comes after the fields are set because the signature covers version, subject, public
  // key and attributes; changing one afterwards would make it fail to verify. The call returns the
  // signature's size, hence the test against 0 and not 1.
  if (X509_REQ_sign(req.get(), key->get(), EVP_sha256()) <= 0) {
    return unexpected("csr sign: " + openssl_message("signing failed"));
  }

  CsrPair out;
  {
    // The key's PEM lives in a memory BIO only until it is copied out; the
    // BIO is wiped on free so no copy of the key lingers in freed memory.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key->get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return unexpected("key pem: " + openssl_message("key not encodable"));
    }
    auto pem = pem_text(bio.get(), "key pem: ");
    if (!pem) return unexpected(pem.error());
    out.private_key_pem = std::move(*pem);
  }
  {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) {
      return unexpected("csr pem: " + openssl_message("request not encodable"));
    }
    auto pem = pem_text(bio.get(), "csr pem: ");
    if (!pem) return unexpected(pem.error());
    out.csr_pem = std::move(*pem);
  }
  return out;
}

}  // namespace pallacor::ccd
