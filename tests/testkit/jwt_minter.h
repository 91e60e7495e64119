// Signing keys and compact JWTs for tests of token verification: one key
// per algorithm, its public JWK members, and tokens signed with it.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "util/json.h"

namespace pallacor::testkit {

class JwtMinter {
 public:
  // alg: RS256/384/512, PS256/384/512, ES256, ES384, EdDSA, or HS256/384/512
  // (an HMAC "key" whose secret is the given text).
  explicit JwtMinter(std::string alg, std::string kid = "k1", std::string hmac_secret = "secret");

  const std::string& alg() const { return alg_; }
  const std::string& kid() const { return kid_; }
  EVP_PKEY* pkey() const { return key_.get(); }

  // The public key as a JWK object (kty and its members, kid, alg, use).
  util::JsonValue public_jwk() const;

  // header {"alg": alg, "kid": kid, "typ": "JWT"} unless given whole.
  std::string sign(const util::JsonValue& claims) const;
  std::string sign(const util::JsonValue& header, const util::JsonValue& claims) const;
  // Signs an arbitrary signing input; the JWS signature bytes.
  std::string signature(const std::string& signing_input) const;

 private:
  std::string alg_;
  std::string kid_;
  std::string secret_;
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace pallacor::testkit
