// DPoP proofs (RFC 9449): short JWTs signed by the device key that bind each
// request's method and URL (and access token) to this device. A proof is
// made fresh for every request and never cached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device_key/device_key.h"
#include "util/clock.h"
#include "util/expected.h"

namespace pallacor::dpop {

// What a proof is made with: the device key, the wall clock and the random
// source. The process's context uses the shared device key, the system clock
// and getrandom.
struct ProofContext {
  std::function<Expected<std::shared_ptr<device_key::DeviceKey>>()> device_key;
  const util::Clock* clock = nullptr;
  std::function<Expected<std::uint64_t>()> random_u64;
};
const ProofContext& process_proof_context();

// The compact JWS of a proof for `method` (as given) and `url` (its query
// and fragment dropped), with "ath" when there is an access token and
// "nonce" when the server asked for one. Errors: "DPoP htu {url}: {reason}",
// the device key's error text unchanged, the clock's or the signature's.
Expected<std::string> build_dpop_proof(const ProofContext& context, std::string_view method, std::string_view url,
                                       std::optional<std::string_view> access_token,
                                       std::optional<std::string_view> nonce);
Expected<std::string> build_dpop_proof(std::string_view method, std::string_view url,
                                       std::optional<std::string_view> access_token,
                                       std::optional<std::string_view> nonce);

// The header values of an authorized gateway request.
struct AuthHeaders {
  std::string authorization;  // "<scheme> <access token>"
  std::string dpop;           // a proof with "ath" and no nonce
};

// Fails with "auth.dpop_proof_failed" and the proof's error as detail.
Expected<AuthHeaders> request_auth_headers(const ProofContext& context, std::string_view method, std::string_view url,
                                           std::string_view access_token, std::string_view scheme);
Expected<AuthHeaders> request_auth_headers(std::string_view method, std::string_view url, std::string_view access_token,
                                           std::string_view scheme);

// The public key as the JWK text of a proof's header:
// {"crv":"P-256","kty":"EC","x":"...","y":"..."}.
std::string dpop_jwk_text(const device_key::PublicKey& public_key);

// The RFC 7638 thumbprint of a JWK given as its canonical JSON text (the
// required members in name order, no white space): base64url of SHA-256.
std::string jwk_thumbprint(std::string_view canonical_jwk_text);

// The RFC 7638 SHA-256 thumbprint of the device key's JWK, base64url; or the
// device key's error text.
Expected<std::string> dpop_jwk_thumbprint(const ProofContext& context);
Expected<std::string> dpop_jwk_thumbprint();

}  // namespace pallacor::dpop
