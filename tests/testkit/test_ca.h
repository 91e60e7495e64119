// A certificate authority made at run time for tests: a P-256 key and a
// self-signed CA certificate, from which server certificates for loopback
// peers and client certificates for certificate requests are issued.
#pragma once

#include <string>
#include <vector>

#include "util/expected.h"

namespace pallacor::testkit {

struct IssuedCert {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 PEM of the certificate's private key
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Pallacor Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }

  // A TLS server certificate (P-256 key) for the given DNS names and IP
  // addresses, valid from an hour ago for a day.
  IssuedCert issue_server(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) const;

  // A client certificate for the public key of a PKCS#10 request whose
  // signature verifies; the subject is taken from the request. Fails with a
  // text when the request is not PEM, does not decode or does not verify.
  Expected<std::string> issue_from_csr(const std::string& csr_pem, long serial) const;

 private:
  struct Impl;
  Impl* impl_;
  std::string cert_pem_;
};

}  // namespace pallacor::testkit
