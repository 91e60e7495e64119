/*
 * Builds X.509 certificates in memory with OpenSSL, so tests need no certificate files. The
 * constructor makes the CA key and self-signed certificate once, and both issuing methods read
 * them to name the issuer and to sign. Each certificate takes the same path: new_cert fills the
 * basic fields, add_ext appends extensions, X509_sign runs last because the signature covers what
 * was set before it, and pem_of_cert turns the result into text.
 */
#include "testkit/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace pallacor::testkit {
namespace {

EVP_PKEY* new_p256_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the string before
// BIO_free releases it.
std::string pem_of_cert(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of_key(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With neither cipher nor password given, the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // A value such as "hash" is computed from the certificate in this context, so its public key
  // must be set before add_ext is called.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad extension " + value);
  // -1 appends at the end. The certificate takes a copy, so the extension is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(long serial, X509_NAME* subject, X509_NAME* issuer, EVP_PKEY* pub, long valid_s) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), valid_s);
  X509_set_subject_name(cert, subject);
  X509_set_issuer_name(cert, issuer);
  X509_set_pubkey(cert, pub);
  return cert;
}

}  // namespace

struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TestCa::TestCa(const std::string& common_name) : impl_(new Impl) {
  impl_->key = new_p256_key();
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Subject and issuer are the same name and the key is the CA's own, which makes this a
  // self-signed root.
  impl_->cert = new_cert(1, name, name, impl_->key, 7 * 86400);
  X509_NAME_free(name);
  add_ext(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  X509_sign(impl_->cert, impl_->key, EVP_sha256());
  cert_pem_ = pem_of_cert(impl_->cert);
}

TestCa::~TestCa() {
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
  delete impl_;
}

IssuedCert TestCa::issue_server(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses) const {
  EVP_PKEY* key = new_p256_key();
  X509_NAME* subject = X509_NAME_new();
  const std::string cn = dns_names.empty() ? "localhost" : dns_names.front();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  // Shared by all TestCa objects and atomic, so concurrent calls get different numbers; the first
  // certificate gets 1001.
  static std::atomic<long> serial{1000};
  X509* cert = new_cert(++serial, subject, X509_get_subject_name(impl_->cert), key, 86400);
  X509_NAME_free(subject);
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  add_ext(cert, impl_->cert, NID_subject_alt_name, san);
  add_ext(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
  add_ext(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  X509_sign(cert, impl_->key, EVP_sha256());
  IssuedCert out{pem_of_cert(cert), pem_of_key(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

Expected<std::string> TestCa::issue_from_csr(const std::string& csr_pem, long serial) const {
  BIO* bio = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (req == nullptr) return unexpected("not a PEM certificate request");
  // The key still belongs to req, so req is freed only after the certificate is built. A request
  // is signed with its own private key; verifying that shows the requester holds it.
  EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
  if (pub == nullptr || X509_REQ_verify(req, pub) != 1) {
    X509_REQ_free(req);
    return unexpected("certificate request signature does not verify");
  }
  X509* cert = new_cert(serial, X509_REQ_get_subject_name(req), X509_get_subject_name(impl_->cert), pub, 86400);
  add_ext(cert, impl_->cert, NID_ext_key_usage, "clientAuth");
  add_ext(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  X509_sign(cert, impl_->key, EVP_sha256());
  std::string out = pem_of_cert(cert);
  X509_free(cert);
  X509_REQ_free(req);
  return out;
}

}  // namespace pallacor::testkit
