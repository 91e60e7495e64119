// Starts the OpenID provider (provider.mjs under node) for one test: its
// own temporary folder, a TLS certificate for 127.0.0.1 from a CA made now,
// a port the system picks. Stopped (and reaped) when the object goes; it
// also ends by itself when this process dies, as its standard input closes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

namespace pallacor::peers {

struct OidcPeerOptions {
  std::string realm = "ovpn";
  std::string client_id = "kestrawick-gateway-native";
  std::string access_alg = "RS256";
  int access_ttl_s = 300;
};

class OidcPeer {
 public:
  explicit OidcPeer(OidcPeerOptions options = {});
  ~OidcPeer();
  OidcPeer(const OidcPeer&) = delete;
  OidcPeer& operator=(const OidcPeer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:{port}": the brand's keycloak.url.
  std::string base_url() const;
  // "{base}/realms/{realm}".
  std::string issuer() const;
  const std::string& ca_pem() const { return ca_.cert_pem(); }
  const OidcPeerOptions& options() const { return options_; }

 private:
  OidcPeerOptions options_;
  testkit::TempDir dir_;
  testkit::TestCa ca_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace pallacor::peers
