// JSON Web Key Sets and the verification of access tokens against them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/user_info.h"
#include "util/expected.h"
#include "util/json.h"

namespace pallacor::auth {

struct BuiltJwk;
struct JwsHeader;

// One published key (other JWK members are ignored).
struct JwksKey {
  std::string kty;  // empty when absent
  std::optional<std::string> alg, use, kid, n, e, crv, x, y;
  // The OpenSSL key parse_jwks built from the members above, so that a token
  // does not pay for building it again; used only while the members still
  // equal those it was built from (else the key is built afresh).
  std::shared_ptr<const BuiltJwk> built;
};

// A key-set document {"keys":[...]}: the keys in document order.
Expected<std::vector<JwksKey>> parse_jwks(std::string_view text);

struct JwtExpectations {
  std::string client_id;        // azp must equal it
  std::string expected_issuer;  // iss must equal it
  std::int64_t now_unix_s = 0;  // exp + 60 s must not lie before it
};

inline constexpr std::int64_t kExpiryLeewaySeconds = 60;

// Chooses the key, checks algorithm, key type and curve, verifies the
// signature, exp, iss and azp, and reads the user. The error texts name
// what failed ("No matching JWKS signing key found", "JWKS curve mismatch:
// ...", "JWT verification failed: ...", "JWT azp mismatch: ...").
Expected<UserInfo> verify_jwt(const JwtExpectations& expect, std::string_view token, const std::vector<JwksKey>& keys);
// Same, with the token's header already decoded by the caller.
Expected<UserInfo> verify_jwt(const JwtExpectations& expect, std::string_view token, const JwsHeader& header,
                              const std::vector<JwksKey>& keys);

// The payload of a compact token as JSON, without any verification; none
// for anything but three parts with an unpadded base64url JSON payload.
std::optional<util::JsonValue> decode_jwt_payload(std::string_view token);

}  // namespace pallacor::auth
