// The gateway double's check of a DPoP proof: a compact JWS with typ
// "dpop+jwt", alg ES256 and the signer's public key as "jwk" in its header,
// signed by that key, whose claims name the request's method ("htm") and URL
// without query ("htu"), bind the access token ("ath" = base64url SHA-256 of
// the token) and carry "iat" and "jti".
#pragma once

#include <openssl/types.h>

#include <string>

#include "util/expected.h"

namespace pallacor::peers {

struct DpopExpectation {
  std::string method;        // "GET"
  std::string url;           // "https://gateway.test/api/devices"
  std::string access_token;  // the token of the Authorization header
};

// The signer's key (its JWK SHA-256 thumbprint, base64url) when the proof
// passes, else why it fails.
Expected<std::string> check_dpop_proof(const std::string& proof, const DpopExpectation& expected);

// Test helper: a P-256 key of its own that signs ES256 proofs, for driving
// the double without the client's own signer; one key stands for one
// device's key.
class TestDpopKey {
 public:
  TestDpopKey();
  ~TestDpopKey();
  TestDpopKey(const TestDpopKey&) = delete;
  TestDpopKey& operator=(const TestDpopKey&) = delete;

  std::string proof(const DpopExpectation& claims) const;

 private:
  EVP_PKEY* key_;
};

// A proof signed by a fresh key.
std::string make_test_dpop_proof(const DpopExpectation& claims);

}  // namespace pallacor::peers
