// The gateway double's check of a DPoP proof: a compact JWS with typ
// "dpop+jwt", alg ES256 and the signer's public key as "jwk" in its header,
// signed by that key, whose claims name the request's method ("htm") and URL
// without query ("htu"), bind the access token ("ath" = base64url SHA-256 of
// the token) and carry "iat" and "jti".
#pragma once

#include <string>

#include "util/expected.h"

namespace pallacor::peers {

struct DpopExpectation {
  std::string method;        // "GET"
  std::string url;           // "https://gateway.test/api/devices"
  std::string access_token;  // the token of the Authorization header
};

// Nothing on success, else why the proof fails.
Expected<void> check_dpop_proof(const std::string& proof, const DpopExpectation& expected);

// Test helper: an ES256 proof signed by a fresh key, for driving the double
// without the client's own signer.
std::string make_test_dpop_proof(const DpopExpectation& claims);

}  // namespace pallacor::peers
