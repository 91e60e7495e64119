// The one-time values of a browser sign-in attempt (OAuth 2.0 PKCE, S256).
#pragma once

#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::pkce {

struct PkceValues {
  std::string state;           // 32 random bytes, base64url (43 characters)
  std::string code_verifier;   // 64 random bytes, base64url (86 characters)
  std::string code_challenge;  // base64url of SHA-256 over the verifier's text
};

// Draws fresh values from the operating system's generator. When the
// generator fails the attempt must not go on with weaker values: the error
// is "OS RNG failed".
Expected<PkceValues> make_pkce_values();

// The S256 challenge of a verifier.
std::string code_challenge_for(std::string_view code_verifier);

}  // namespace pallacor::pkce
