// The JWS/JWT decoding of tokens and key sets from the identity provider.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/jws.h"
#include "auth/jwt.h"

namespace {

// Parsed on the first call and kept for later inputs. The parse result is dereferenced unchecked,
// so the literal must stay a key set that parse_jwks accepts. The first key carries kid and alg,
// the second neither.
const std::vector<pallacor::auth::JwksKey>& fixed_keys() {
  static const auto keys = *pallacor::auth::parse_jwks(
      R"({"keys":[{"kty":"EC","crv":"P-256","kid":"k1","alg":"ES256",)"
      R"("x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU","y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"},)"
      R"({"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}]})");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each decoder gets the whole input, whatever the others answered; results are dropped, so only
  // a crash or sanitizer report counts.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pallacor::auth::decode_jws_header(text);
  (void)pallacor::auth::split_compact_jws(text);
  (void)pallacor::auth::decode_jwt_payload(text);
  (void)pallacor::auth::parse_jwks(text);
  const pallacor::auth::JwtExpectations expect{"client", "https://issuer", 1'700'000'000};
  (void)pallacor::auth::verify_jwt(expect, text, fixed_keys());
  return 0;
}
