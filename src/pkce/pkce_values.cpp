/*
 * Draws the random state and verifier of a sign-in attempt and derives the challenge from the
 * verifier, so that the two match.
 */
#include "pkce/pkce_values.h"

#include "util/base64.h"
#include "util/digest.h"
#include "util/random.h"

namespace pallacor::pkce {

namespace {
constexpr std::size_t kStateBytes = 32;
constexpr std::size_t kVerifierBytes = 64;
}  // namespace

std::string code_challenge_for(std::string_view code_verifier) {
  const auto digest = util::sha256(code_verifier);
  // Encodes the 32 raw digest bytes, not their hex form.
  return util::base64url_encode(std::span<const std::uint8_t>(digest));
}

Expected<PkceValues> make_pkce_values() {
  auto state = util::random_bytes(kStateBytes);
  auto verifier = util::random_bytes(kVerifierBytes);
  // Both draws are checked before either is dereferenced.
  if (!state || !verifier) return unexpected("OS RNG failed");
  PkceValues v;
  v.state = util::base64url_encode(*state);
  v.code_verifier = util::base64url_encode(*verifier);
  v.code_challenge = code_challenge_for(v.code_verifier);
  return v;
}

}  // namespace pallacor::pkce
