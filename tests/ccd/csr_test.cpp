// The enrolment's own cryptography: the request the gateway signs and the
// summary the connection log keeps of what it issued.
#include "ccd/csr.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "ccd/certificate_summary.h"
#include "testkit/test_ca.h"

namespace pallacor::ccd {
namespace {

struct ReqFree {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

ReqPtr read_request(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ReqPtr req(PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return req;
}

PkeyPtr read_private_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

TEST(BuildCsr, RequestIsSignedByTheNewKeyAndCarriesOneEmptyExtensionRequest) {
  auto first = build_csr();
  auto second = build_csr();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // A fresh key per connection: nothing is reused between two requests.
  EXPECT_NE(first->private_key_pem, second->private_key_pem);
  EXPECT_NE(first->csr_pem, second->csr_pem);

  for (const auto* pair : {&*first, &*second}) {
    EXPECT_TRUE(pair->csr_pem.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
    EXPECT_TRUE(pair->private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(pair->csr_pem.find('\r'), std::string::npos);

    auto req = read_request(pair->csr_pem);
    ASSERT_TRUE(req);
    EXPECT_EQ(X509_REQ_get_version(req.get()), 0);
    EVP_PKEY* pub = X509_REQ_get0_pubkey(req.get());
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(X509_REQ_verify(req.get(), pub), 1);

    auto key = read_private_key(pair->private_key_pem);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), pub), 1) << "request is not for the returned key";
    char group[32] = {};
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(pub, "group", group, sizeof group, &length), 1);
    EXPECT_EQ(std::string(group, length), "prime256v1");

    char subject[128] = {};
    X509_NAME_oneline(X509_REQ_get_subject_name(req.get()), subject, sizeof subject);
    EXPECT_EQ(std::string(subject), "/CN=zelvo-gateway-client");

    const X509_ALGOR* sig_alg = nullptr;
    X509_REQ_get0_signature(req.get(), nullptr, &sig_alg);
    const ASN1_OBJECT* sig_oid = nullptr;
    int param_type = 0;
    X509_ALGOR_get0(&sig_oid, &param_type, nullptr, sig_alg);
    EXPECT_EQ(OBJ_obj2nid(sig_oid), NID_ecdsa_with_SHA256);
    EXPECT_EQ(param_type, V_ASN1_UNDEF) << "ecdsa-with-SHA256 takes no parameters";

    ASSERT_EQ(X509_REQ_get_attr_count(req.get()), 1);
    X509_ATTRIBUTE* attr = X509_REQ_get_attr(req.get(), 0);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)), NID_ext_req);
    ASSERT_EQ(X509_ATTRIBUTE_count(attr), 1);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    ASSERT_EQ(value->type, V_ASN1_SEQUENCE);
    EXPECT_EQ(ASN1_STRING_length(value->value.sequence), 2) << "the value is not an empty SEQUENCE";
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
    ASSERT_NE(exts, nullptr);
    EXPECT_EQ(sk_X509_EXTENSION_num(exts), 0);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  }
}

// A certificate signed by its own key, for summaries of shapes the gateway
// double does not issue.
struct CertSpec {
  PkeyPtr key;
  long serial = 1;
  std::vector<std::pair<std::string, std::string>> subject{{"CN", "x"}};
  std::string not_before = "20310102030405Z";
  std::string not_after = "20320102030405Z";
};

std::string self_signed_pem(const CertSpec& spec) {
  CertPtr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), spec.not_before.c_str());
  ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), spec.not_after.c_str());
  X509_NAME* name = X509_NAME_new();
  for (const auto& [type, value] : spec.subject) {
    X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  }
  X509_set_subject_name(cert.get(), name);
  X509_set_issuer_name(cert.get(), name);
  X509_NAME_free(name);
  X509_set_pubkey(cert.get(), spec.key.get());
  X509_sign(cert.get(), spec.key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

TEST(CertificateSummary, CertificateIssuedForTheRequest) {
  testkit::TestCa ca("Gateway CA");
  auto pair = build_csr();
  ASSERT_TRUE(pair) << pair.error();
  auto cert = ca.issue_from_csr(pair->csr_pem, 0x80);
  ASSERT_TRUE(cert) << cert.error();

  const auto summary = certificate_summary(*cert);
  EXPECT_EQ(summary.value("subject", ""), "CN=zelvo-gateway-client");
  EXPECT_EQ(summary.value("issuer", ""), "CN=Gateway CA");
  // 0x80 needs a leading zero byte in DER to stay positive; it is kept.
  EXPECT_EQ(summary.value("serial", ""), "0080");
  EXPECT_EQ(summary.value("key", ""), "ECDSA P-256");
  EXPECT_EQ(summary.size(), 6u) << summary.dump();
}

TEST(CertificateSummary, FieldsOfHandMadeCertificates) {
  CertSpec spec;
  spec.key.reset(EVP_EC_gen("P-384"));
  spec.serial = 0x0102;
  spec.subject = {{"C", "DE"}, {"O", "Acme, Inc"}, {"CN", "Jörg"}};
  const auto p384 = certificate_summary(self_signed_pem(spec));
  EXPECT_EQ(p384.value("key", ""), "ECDSA P-384");
  EXPECT_EQ(p384.value("serial", ""), "0102");
  // Last RDN first, commas inside a value escaped, UTF-8 as it is.
  EXPECT_EQ(p384.value("subject", ""), "CN=Jörg,O=Acme\\, Inc,C=DE");
  EXPECT_EQ(p384.value("issuer", ""), p384.value("subject", "x"));
  EXPECT_EQ(p384.value("not_before", ""), "2031-01-02T03:04:05Z");
  EXPECT_EQ(p384.value("not_after", ""), "2032-01-02T03:04:05Z");

  CertSpec rsa;
  rsa.key.reset(EVP_RSA_gen(1024));
  const auto rsa_summary = certificate_summary(self_signed_pem(rsa));
  ASSERT_TRUE(rsa_summary.contains("key")) << rsa_summary.dump();
  EXPECT_TRUE(rsa_summary["key"].is_null());

  CertSpec other_curve;
  other_curve.key.reset(EVP_EC_gen("secp256k1"));
  EXPECT_TRUE(certificate_summary(self_signed_pem(other_curve))["key"].is_null());
}

TEST(CertificateSummary, AnythingButACertificateGivesOnlyAnError) {
  auto pair = build_csr();
  ASSERT_TRUE(pair) << pair.error();
  const std::string not_der = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  for (const std::string& text :
       {pair->private_key_pem, pair->csr_pem, std::string("not pem"), std::string(), not_der}) {
    const auto summary = certificate_summary(text);
    ASSERT_EQ(summary.size(), 1u) << summary.dump();
    ASSERT_TRUE(summary["error"].is_string()) << summary.dump();
    EXPECT_FALSE(summary["error"].get<std::string>().empty());
  }
  // The error names the label, never the key material it was handed.
  const auto key_summary = certificate_summary(pair->private_key_pem).dump();
  EXPECT_NE(key_summary.find("PRIVATE KEY"), std::string::npos);
  const auto body_line = pair->private_key_pem.substr(pair->private_key_pem.find('\n') + 1, 20);
  EXPECT_EQ(key_summary.find(body_line), std::string::npos);
}

}  // namespace
}  // namespace pallacor::ccd
