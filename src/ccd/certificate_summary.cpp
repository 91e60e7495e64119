#include "ccd/certificate_summary.h"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/keystore/openssl_p256.h"
#include "util/expected.h"
#include "util/hex.h"
#include "util/openssl_ptr.h"

namespace pallacor::ccd {
namespace {

using X509Ptr = util::OpensslPtr<X509, X509_free>;
using BioPtr = util::OpensslPtr<BIO, BIO_free_all>;

std::string openssl_message(const char* fallback) { return platform::keystore::openssl_error(fallback).message; }

struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

// Only the first PEM block counts, and only when it is labelled as a
// certificate: a key or request handed in by mistake must not be decoded
// (nor its content repeated in a message).
Expected<X509Ptr> decode_certificate(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return unexpected(openssl_message("out of memory"));
  char* raw_name = nullptr;
  char* raw_header = nullptr;
  unsigned char* raw_data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio.get(), &raw_name, &raw_header, &raw_data, &length) != 1) {
    return unexpected("PEM: " + openssl_message("no PEM block"));
  }
  std::unique_ptr<char, OpensslFree> name(raw_name);
  std::unique_ptr<char, OpensslFree> header(raw_header);
  // The block may be a private key: wipe it on release.
  const auto wipe = [length](unsigned char* p) { OPENSSL_clear_free(p, static_cast<std::size_t>(length)); };
  std::unique_ptr<unsigned char, decltype(wipe)> data(raw_data, wipe);
  if (std::string_view(name.get()) != "CERTIFICATE") {
    return unexpected("PEM: unexpected label " + std::string(name.get()) + ", expected CERTIFICATE");
  }
  const unsigned char* p = data.get();
  X509Ptr cert(d2i_X509(nullptr, &p, length));
  if (!cert) return unexpected("X.509: " + openssl_message("certificate not decodable"));
  if (p != data.get() + length) return unexpected("X.509: trailing data after the certificate");
  return cert;
}

// RFC 4514: last RDN first, "," between them, "+" inside one; UTF-8 kept
// as it is instead of escaped byte by byte.
std::string rfc4514_name(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// The INTEGER's content octets as encoded (two's complement, minimal), so
// 0x80 reads "0080" as it stands in the certificate.
std::string serial_hex(const ASN1_INTEGER* serial) {
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_INTEGER(serial, &der);
  if (n <= 0) return {};
  std::unique_ptr<unsigned char, OpensslFree> owned(der);
  const unsigned char* p = der;
  long content_length = 0;
  int tag = 0;
  int cls = 0;
  if (ASN1_get_object(&p, &content_length, &tag, &cls, n) & 0x80) return {};
  return util::hex_lower(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(content_length)));
}

std::optional<std::string> utc_text(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Decided from the algorithm identifier alone: id-ecPublicKey with a named
// curve parameter; the key bits themselves are not parsed.
util::JsonValue key_type(X509* cert) {
  const ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR* parameters = nullptr;
  if (X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&algorithm), nullptr, nullptr, &parameters,
                             X509_get_X509_PUBKEY(cert)) != 1 ||
      OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey || parameters == nullptr) {
    return nullptr;
  }
  int parameter_type = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(nullptr, &parameter_type, &parameter, parameters);
  if (parameter_type != V_ASN1_OBJECT || parameter == nullptr) return nullptr;
  switch (OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter))) {
    case NID_X9_62_prime256v1:
      return "ECDSA P-256";
    case NID_secp384r1:
      return "ECDSA P-384";
    default:
      return nullptr;
  }
}

}  // namespace

util::JsonValue certificate_summary(std::string_view certificate_pem) {
  auto cert = decode_certificate(certificate_pem);
  if (!cert) return {{"error", cert.error()}};
  X509* c = cert->get();
  const auto not_before = utc_text(X509_get0_notBefore(c));
  const auto not_after = utc_text(X509_get0_notAfter(c));
  if (!not_before || !not_after) return {{"error", "X.509: validity time not readable"}};
  return {{"subject", rfc4514_name(X509_get_subject_name(c))},
          {"issuer", rfc4514_name(X509_get_issuer_name(c))},
          {"serial", serial_hex(X509_get0_serialNumber(c))},
          {"not_before", *not_before},
          {"not_after", *not_after},
          {"key", key_type(c)}};
}

}  // namespace pallacor::ccd
