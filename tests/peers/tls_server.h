// The HTTPS server of a loopback test peer, serving the certificate that
// the peer's own test CA issued to it, and its bind to a port of 127.0.0.1.
#pragma once

#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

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

// Binds `server` to 127.0.0.1:`port` (0: a port the system picks) and
// returns the port; throws std::runtime_error naming the port when it is
// taken. SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, with
// which a second peer binds a port the first one holds and the two split
// the connections between them.
inline int bind_loopback(httplib::Server& server, int port) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             (port != 0 ? " (is another program using that port?)" : ""));
  return bound;
}

}  // namespace pallacor::peers
