// The HTTPS server of a loopback test peer, serving the certificate that
// the peer's own test CA issued to it.
#pragma once

#include <httplib.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "testkit/test_ca.h"

namespace pallacor::peers {

// Throws std::runtime_error naming `peer` when the TLS set-up fails.
inline std::unique_ptr<httplib::SSLServer> make_tls_server(const testkit::IssuedCert& issued, const std::string& peer) {
  BIO* cb = BIO_new_mem_buf(issued.cert_pem.data(), static_cast<int>(issued.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(issued.key_pem.data(), static_cast<int>(issued.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error(peer + ": TLS server setup failed");
  return server;
}

}  // namespace pallacor::peers
