/*
 * Builds signed DPoP proofs and the request headers that carry them. A proof takes its key, time
 * and random part from a context, so the overloads without one simply pass the process-wide
 * context on. The URL is normalized first, then header and claims are serialized, joined by a dot
 * and signed, and the signature is appended as the third part. The first step that fails ends the
 * work with its error text, and no partial proof gets out. The same JWK builder serves the header
 * and the thumbprint, so both describe the key identically.
 */
#include "dpop/dpop_proof.h"

#include <cstdio>

#include "device_key/shared_device_key.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/random.h"
#include "util/url.h"

namespace pallacor::dpop {

namespace {

constexpr std::string_view kLogTarget = "zelvo_gateway_lib::dpop";

// The key holds X in bytes 0 to 31 and Y in bytes 32 to 63. The result is a view into the key, so
// the key must outlive it.
std::span<const std::uint8_t> coordinate(const device_key::PublicKey& key, std::size_t offset) {
  return std::span<const std::uint8_t>(key.data() + offset, 32);
}

// Only the members the thumbprint is defined over belong here: one more would change the hash, and
// with it the identity a server has bound tokens to.
util::JsonValue jwk(const device_key::PublicKey& public_key) {
  util::JsonValue value = util::JsonValue::object();
  value["crv"] = "P-256";
  value["kty"] = "EC";
  value["x"] = util::base64url_encode(coordinate(public_key, 0));
  value["y"] = util::base64url_encode(coordinate(public_key, 32));
  return value;
}

// The parsed URL without its query and fragment, in the parser's writing.
Expected<std::string> htu_of(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return unexpected("DPoP htu " + std::string(url) + ": " + parsed.error());
  std::string htu = parsed->href();
  if (const auto& fragment = parsed->fragment()) htu.resize(htu.size() - fragment->size() - 1);
  if (const auto& query = parsed->query()) htu.resize(htu.size() - query->size() - 1);
  return htu;
}

// "iat" as 16 lower-case hex digits, then the random part as 16 more.
std::string jti_of(std::uint64_t iat, std::uint64_t random) {
  // Two times 16 digits and the closing zero make 33. The zero padding keeps the length fixed: an
  // iat of 1700000000 gives "000000006553f100" as the first half.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(iat),
                static_cast<unsigned long long>(random));
  return text;
}

}  // namespace

const ProofContext& process_proof_context() {
  // Built once, on first use, and then shared; the language makes this initialization safe across
  // threads.
  static const ProofContext context{
      [] { return device_key::shared_device_key(); },
      &util::system_clock(),
      [] { return util::random_u64(); },
  };
  return context;
}

std::string dpop_jwk_text(const device_key::PublicKey& public_key) { return util::to_text(jwk(public_key)); }

std::string jwk_thumbprint(std::string_view canonical_jwk_text) {
  return util::base64url_encode(util::sha256(canonical_jwk_text));
}

Expected<std::string> build_dpop_proof(const ProofContext& context, std::string_view method, std::string_view url,
                                       std::optional<std::string_view> access_token,
                                       std::optional<std::string_view> nonce) {
  auto htu = htu_of(url);
  if (!htu) return unexpected(std::move(htu.error()));

  auto key = context.device_key();
  if (!key) return unexpected(std::move(key.error()));

  util::JsonValue header = util::JsonValue::object();
  header["alg"] = "ES256";
  header["jwk"] = jwk((*key)->public_key());
  header["typ"] = "dpop+jwt";

  const std::int64_t now_ms = context.clock->now_unix_ms();
  // Checked before the cast below, which would turn a negative time into a huge unsigned one.
  if (now_ms < 0) return unexpected("system clock is before 1970-01-01 (" + std::to_string(now_ms) + " ms)");
  // Whole seconds, rounded down: 1700000000999 ms becomes 1700000000.
  const std::uint64_t iat = static_cast<std::uint64_t>(now_ms) / 1000;

  // Never a proof without a fresh random part: a repeated "jti" would let
  // the server take it for a replay.
  auto random = context.random_u64();
  if (!random) return unexpected("random source: " + random.error());

  util::JsonValue claims = util::JsonValue::object();
  claims["htm"] = std::string(method);
  claims["htu"] = std::move(*htu);
  claims["iat"] = iat;
  claims["jti"] = jti_of(iat, *random);
  // Ties the proof to this one token by its hash, so the token itself doesn't appear in the
  // claims.
  if (access_token) claims["ath"] = util::base64url_encode(util::sha256(*access_token));
  if (nonce) claims["nonce"] = std::string(*nonce);

  std::string proof = util::base64url_encode(util::to_text(header));
  proof += '.';
  proof += util::base64url_encode(util::to_text(claims));

  // The signature covers exactly the encoded text built so far, header, dot and claims, so nothing
  // in it may change after this point.
  auto signature = (*key)->sign(std::string_view(proof));
  if (!signature) return unexpected(std::move(signature.error()));

  log::target(kLogTarget)->debug("[dpop] Generated proof for {} {}", method, url);
  proof += '.';
  proof += util::base64url_encode(std::span<const std::uint8_t>(*signature));
  return proof;
}

Expected<std::string> build_dpop_proof(std::string_view method, std::string_view url,
                                       std::optional<std::string_view> access_token,
                                       std::optional<std::string_view> nonce) {
  return build_dpop_proof(process_proof_context(), method, url, access_token, nonce);
}

Expected<AuthHeaders> request_auth_headers(const ProofContext& context, std::string_view method, std::string_view url,
                                           std::string_view access_token, std::string_view scheme) {
  AuthHeaders headers;
  headers.authorization.reserve(scheme.size() + 1 + access_token.size());
  headers.authorization.append(scheme).append(" ").append(access_token);
  // The method and URL must be those of the request actually sent, and the token the same as in
  // the authorization value, or the proof won't match.
  auto proof = build_dpop_proof(context, method, url, access_token, std::nullopt);
  if (!proof) return unexpected(lib::coded_error("auth.dpop_proof_failed", std::move(proof.error())));
  headers.dpop = std::move(*proof);
  return headers;
}

Expected<AuthHeaders> request_auth_headers(std::string_view method, std::string_view url, std::string_view access_token,
                                           std::string_view scheme) {
  return request_auth_headers(process_proof_context(), method, url, access_token, scheme);
}

Expected<std::string> dpop_jwk_thumbprint(const ProofContext& context) {
  auto key = context.device_key();
  if (!key) return unexpected(std::move(key.error()));
  // Hashes the serialized JWK, so the result depends on that text byte for byte, including member
  // order and spacing.
  return jwk_thumbprint(dpop_jwk_text((*key)->public_key()));
}

Expected<std::string> dpop_jwk_thumbprint() { return dpop_jwk_thumbprint(process_proof_context()); }

}  // namespace pallacor::dpop
