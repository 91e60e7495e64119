// The key and certificate request of a client-certificate enrolment: a new
// software P-256 key per connection, and a PKCS#10 request for it that the
// gateway signs. The private key text stays in memory and goes only to the
// VPN service; it is never sent to the gateway, logged or stored.
#pragma once

#include <string>

#include "util/expected.h"

namespace pallacor::ccd {

// The subject every client-certificate request carries; the gateway puts the
// user's identity into the certificate itself.
inline constexpr const char* kCsrSubject = "CN=zelvo-gateway-client";

struct CsrPair {
  std::string private_key_pem;  // PKCS#8 "PRIVATE KEY", unencrypted
  std::string csr_pem;          // "CERTIFICATE REQUEST"
};

// A fresh P-256 key from the system's random source and a request signed by
// it: version 0, the subject above, the public point uncompressed, exactly
// one attribute (extensionRequest holding an empty list of extensions),
// ecdsa-with-SHA256. Fails with "key: ", "subject: ", "csr builder: ",
// "csr sign: ", "key pem: " or "csr pem: " and the underlying message.
Expected<CsrPair> build_csr();

}  // namespace pallacor::ccd
