// Compact JWS decoding and signature verification over OpenSSL.
//
// Only asymmetric algorithms are ever verified: an HMAC name is known to the
// header decoder (so it can be named in an error) but no key here can check
// it, which stops the classic "alg: HS256 signed with the public key" forgery.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::auth {

enum class JwsAlg { HS256, HS384, HS512, ES256, ES384, RS256, RS384, RS512, PS256, PS384, PS512, EdDSA };

std::optional<JwsAlg> jws_alg_from_name(std::string_view name);
std::string_view jws_alg_name(JwsAlg alg);

// The three parts of a compact JWS, decoded.
struct CompactJws {
  // "<header b64>.<payload b64>": a view into the token it was split from,
  // valid as long as that is.
  std::string_view signing_input;
  std::string header_json;
  std::string payload_json;
  std::string signature;
};

// Splits at the two points and decodes each part as unpadded base64url.
Expected<CompactJws> split_compact_jws(std::string_view token);

struct JwsHeader {
  JwsAlg alg = JwsAlg::RS256;
  std::optional<std::string> kid;
};

// The protected header's "alg" (one of the twelve names) and "kid".
Expected<JwsHeader> decode_jws_header(std::string_view token);

// A public key able to check signatures.
class VerificationKey {
 public:
  enum class Type { Rsa, EcP256, EcP384, Ed25519 };

  // From the base64url members of a JSON Web Key.
  static Expected<VerificationKey> from_rsa(std::string_view n, std::string_view e);
  static Expected<VerificationKey> from_ec(std::string_view crv, std::string_view x, std::string_view y);
  static Expected<VerificationKey> from_ed25519(std::string_view x);
  // Takes ownership of an OpenSSL public key (benchmarks, tests).
  static Expected<VerificationKey> from_evp(EVP_PKEY* key);

  Type type() const { return type_; }
  EVP_PKEY* evp() const { return key_.get(); }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  VerificationKey(Type type, EVP_PKEY* key) : type_(type), key_(key, Free{}) {}
  Type type_;
  std::shared_ptr<EVP_PKEY> key_;
};

// Checks the signature of `jws` with `alg` and `key`. The key must be of
// the algorithm's family (and curve); HMAC always fails.
Expected<void> verify_jws_signature(const CompactJws& jws, JwsAlg alg, const VerificationKey& key);

}  // namespace pallacor::auth
