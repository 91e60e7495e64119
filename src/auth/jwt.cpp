/*
 * Turns a JSON key set into keys that can check signatures, and checks compact tokens against them
 * to yield the user a token describes. parse_jwks builds the OpenSSL key of each complete entry up
 * front; verify_jwt then picks one entry, settles the algorithm, gets the key through build_key
 * and hands over to verify_and_decode, which checks the signature before it parses the payload. A
 * quick reader tries the claims first, and the full tree reader takes over whenever it declines,
 * so the error texts come from the full one. No state is kept between calls: a built key travels
 * inside its JwksKey.
 */
#include "auth/jwt.h"

#include <array>
#include <set>

#include "auth/jws.h"
#include "util/base64.h"
#include "util/json_quick.h"
#include "util/json_reader.h"

namespace pallacor::auth {

// A key as built from its JWK members, with the members it was built from.
struct BuiltJwk {
  std::string kty;
  std::optional<std::string> n, e, crv, x, y;
  // Holds the failure as well as the key, so a JWK that cannot be built gives its error again for
  // each token without another attempt.
  Expected<VerificationKey> key;

  // Compares just the members that go into building the key. A change of alg, use or kid leaves
  // the built key valid, while a changed n or x makes cached_key build afresh.
  bool built_from(const JwksKey& k) const {
    return k.kty == kty && k.n == n && k.e == e && k.crv == crv && k.x == x && k.y == y;
  }
};

namespace {

using util::JsonKind;
using util::JsonNode;

std::string err(const util::JsonError& e) { return e.to_string(); }

// Members of a record: the listed names, each at most once; others skipped.
Expected<std::vector<const util::JsonMember*>> listed_members(const JsonNode& object,
                                                              std::initializer_list<std::string_view> names) {
  // The result points into `object`, in document order, so the tree must outlive it.
  std::vector<const util::JsonMember*> out;
  std::set<std::string_view> seen;
  for (const auto& m : object.members()) {
    for (auto n : names) {
      if (m.name == n) {
        // Repeats are tracked per listed name: a second "kid" is an error, while a repeated name
        // outside the list passes.
        if (!seen.insert(n).second) return unexpected(err(util::duplicate_field(m)));
        out.push_back(&m);
      }
    }
  }
  return out;
}

// A null ends up like an absent member, as an empty optional; an empty string stays a present
// value.
Expected<std::optional<std::string>> optional_text(const JsonNode& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = v.as_string();
  if (!s) return unexpected(err(s.error()));
  return std::optional<std::string>(std::move(*s));
}

// Requires no member: a missing kty stays empty, and build_key refuses such a key only if it is
// chosen. A listed member of the wrong type fails the key, and through parse_jwks the whole set.
Expected<JwksKey> read_key(const JsonNode& node) {
  if (node.kind() != JsonKind::kObject) return unexpected(err(node.invalid_type("struct JwksKey")));
  auto members = listed_members(node, {"kty", "alg", "use", "kid", "n", "e", "crv", "x", "y"});
  if (!members) return unexpected(members.error());
  JwksKey key;
  for (const auto* m : *members) {
    // kty is not optional, so a null goes to as_string instead of counting as absent.
    if (m->name == "kty") {
      auto s = m->value.as_string();
      if (!s) return unexpected(err(s.error()));
      key.kty = std::move(*s);
      continue;
    }
    auto v = optional_text(m->value);
    if (!v) return unexpected(v.error());
    // The last branch takes y without testing for it, because listed_members lets through no other
    // name. A name added to that list needs its own branch here, or its value would land in y.
    std::optional<std::string>* slot = m->name == "alg"   ? &key.alg
                                       : m->name == "use" ? &key.use
                                       : m->name == "kid" ? &key.kid
                                       : m->name == "n"   ? &key.n
                                       : m->name == "e"   ? &key.e
                                       : m->name == "crv" ? &key.crv
                                       : m->name == "x"   ? &key.x
                                                          : &key.y;
    *slot = std::move(*v);
  }
  return key;
}

// What the verified payload yields.
struct JwtClaims {
  UserInfo user;
  // Stays empty when the claim is absent, which verify_jwt then reports as a mismatch with a
  // non-empty client_id.
  std::string azp;
};

// An empty array gives an empty list; a single element that is not a string fails the whole list.
Expected<std::vector<std::string>> text_list(const JsonNode& v) {
  if (v.kind() != JsonKind::kArray) return unexpected(err(v.invalid_type("a sequence")));
  std::vector<std::string> out;
  for (const auto& e : v.elements()) {
    auto s = e.as_string();
    if (!s) return unexpected(err(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Requires sub and email and leaves the other claims empty when absent. The presence checks come
// after the loop, so a claim of the wrong type is reported before a missing one.
Expected<JwtClaims> read_claims(const JsonNode& payload) {
  if (payload.kind() != JsonKind::kObject) return unexpected(err(payload.invalid_type("struct JwtClaims")));
  auto members = listed_members(payload, {"sub", "email", "name", "groups", "rdpservers", "sshservers", "azp"});
  if (!members) return unexpected(members.error());
  JwtClaims c;
  // Flags rather than a test for empty text, since a claim present as "" counts as given.
  bool has_sub = false, has_email = false;
  for (const auto* m : *members) {
    const auto& n = m->name;
    if (n == "groups" || n == "rdpservers" || n == "sshservers") {
      auto list = text_list(m->value);
      if (!list) return unexpected(list.error());
      (n == "groups" ? c.user.groups : n == "rdpservers" ? c.user.rdpservers : c.user.sshservers) = std::move(*list);
      continue;
    }
    auto s = m->value.as_string();
    if (!s) return unexpected(err(s.error()));
    if (n == "sub") {
      c.user.sub = std::move(*s);
      has_sub = true;
    } else if (n == "email") {
      c.user.email = std::move(*s);
      has_email = true;
    } else if (n == "name")
      c.user.name = std::move(*s);
    else
      c.azp = std::move(*s);
  }
  if (!has_sub) return unexpected(err(util::missing_field(payload, "sub")));
  if (!has_email) return unexpected(err(util::missing_field(payload, "email")));
  return c;
}

// The names a JWK may carry in its own alg member. verify_jwt dereferences the result of
// jws_alg_from_name for a listed name, so a name added here must be known there too.
constexpr std::array<std::string_view, 9> kKeyAlgs = {"RS256", "RS384", "RS512", "PS256", "PS384",
                                                      "PS512", "ES256", "ES384", "EdDSA"};

bool is_rsa_alg(JwsAlg a) {
  return a == JwsAlg::RS256 || a == JwsAlg::RS384 || a == JwsAlg::RS512 || a == JwsAlg::PS256 || a == JwsAlg::PS384 ||
         a == JwsAlg::PS512;
}

// The OpenSSL key of a JWK whose members are complete for its type (the
// checks against the token's algorithm come first, in build_key).
Expected<VerificationKey> key_from_members(const JwksKey& k) {
  // The optionals are dereferenced untested here and below; build_key and members_complete each
  // check them before the call.
  if (k.kty == "RSA") return VerificationKey::from_rsa(*k.n, *k.e);
  if (k.kty == "EC") return VerificationKey::from_ec(*k.crv, *k.x, *k.y);
  // Reached for every kty but RSA and EC; both paths to it have by then admitted only OKP with the
  // curve Ed25519.
  return VerificationKey::from_ed25519(*k.x);
}

// Building the OpenSSL key (curve point checks, RSA parameter import) costs
// more than the signature check itself: the built key comes from the cache
// beside the JWK when it is still that of the members.
Expected<VerificationKey> cached_key(const JwksKey& k) {
  // `built` is null for a key that did not come from parse_jwks or was incomplete there.
  if (k.built && k.built->built_from(k)) return k.built->key;
  return key_from_members(k);
}

// Ties the algorithm to the key type before any key is used, so that an RSA key, for example, is
// never tried for ES256. The order of the checks decides which error a key with several faults
// gives.
Expected<VerificationKey> build_key(const JwksKey& k, JwsAlg alg) {
  const std::string alg_name(jws_alg_name(alg));
  if (k.kty == "RSA") {
    if (!is_rsa_alg(alg)) return unexpected("JWKS key type/alg mismatch: RSA key cannot verify " + alg_name);
    if (!k.n) return unexpected("RSA JWKS key missing 'n'");
    if (!k.e) return unexpected("RSA JWKS key missing 'e'");
    auto key = cached_key(k);
    if (!key) return unexpected("Invalid RSA key: " + key.error());
    return key;
  }
  if (k.kty == "EC") {
    if (!k.crv) return unexpected("EC JWKS key missing 'crv'");
    // The curve is compared before the algorithm family: a P-256 key with ES384 gives a curve
    // mismatch, with RS256 a type mismatch.
    if (alg == JwsAlg::ES256 && *k.crv != "P-256") {
      return unexpected("JWKS curve mismatch: ES256 requires P-256, got " + *k.crv);
    }
    if (alg == JwsAlg::ES384 && *k.crv != "P-384") {
      return unexpected("JWKS curve mismatch: ES384 requires P-384, got " + *k.crv);
    }
    if (alg != JwsAlg::ES256 && alg != JwsAlg::ES384) {
      return unexpected("JWKS key type/alg mismatch: EC key cannot verify " + alg_name);
    }
    if (!k.x) return unexpected("EC JWKS key missing 'x'");
    if (!k.y) return unexpected("EC JWKS key missing 'y'");
    auto key = cached_key(k);
    if (!key) return unexpected("Invalid EC key: " + key.error());
    return key;
  }
  if (k.kty == "OKP") {
    if (!k.crv) return unexpected("OKP JWKS key missing 'crv'");
    if (alg != JwsAlg::EdDSA) return unexpected("JWKS key type/alg mismatch: OKP key cannot verify " + alg_name);
    if (*k.crv != "Ed25519") return unexpected("JWKS curve mismatch: EdDSA requires Ed25519, got " + *k.crv);
    if (!k.x) return unexpected("OKP JWKS key missing 'x'");
    auto key = cached_key(k);
    if (!key) return unexpected("Invalid OKP key: " + key.error());
    return key;
  }
  // An absent kty ends here too, with nothing after the colon.
  return unexpected("Unsupported JWKS key type: " + k.kty);
}

// The claims as the quick reader sees them, when it is sure of the text
// and every check below (in verify_and_decode and read_claims) passes; none
// sends the payload to the full reader, which comes to the same claims or
// names the fault.
std::optional<JwtClaims> quick_claims(std::string_view payload_json, const JwtExpectations& expect) {
  const auto object = util::quick_read_json_object(payload_json);
  if (!object) return std::nullopt;
  const util::JsonQuickMember* exp = object->find("exp");
  // Only whole numbers are taken here; an exp such as 1000.5 goes to the full reader, which
  // accepts any number.
  if (!exp || (exp->kind != JsonKind::kInteger && exp->kind != JsonKind::kUnsigned) ||
      exp->number() + static_cast<double>(kExpiryLeewaySeconds) < static_cast<double>(expect.now_unix_s)) {
    return std::nullopt;
  }
  const util::JsonQuickMember* iss = object->find("iss");
  if (!iss || iss->kind != JsonKind::kString || iss->text != expect.expected_issuer) return std::nullopt;
  JwtClaims c;
  bool has_sub = false, has_email = false;
  for (const auto& m : object->members()) {
    const auto& n = m.name;
    if (n == "groups" || n == "rdpservers" || n == "sshservers") {
      auto list = util::quick_string_elements(m);
      if (!list) return std::nullopt;
      (n == "groups" ? c.user.groups : n == "rdpservers" ? c.user.rdpservers : c.user.sshservers) = std::move(*list);
      continue;
    }
    std::string* slot = n == "sub"     ? &c.user.sub
                        : n == "email" ? &c.user.email
                        : n == "name"  ? &c.user.name
                        : n == "azp"   ? &c.azp
                                       : nullptr;
    // Passes over claims that have no place in JwtClaims, among them exp and iss, which were
    // checked above.
    if (!slot) continue;
    if (m.kind != JsonKind::kString) return std::nullopt;
    // Copies the text, because the parsed object ends with this function.
    slot->assign(m.text);
    has_sub = has_sub || n == "sub";
    has_email = has_email || n == "email";
  }
  if (!has_sub || !has_email) return std::nullopt;
  return c;
}

// Signature, then the registered claims the session relies on.
Expected<JwtClaims> verify_and_decode(std::string_view token, const JwsHeader& header, JwsAlg alg,
                                      const VerificationKey& key, const JwtExpectations& expect) {
  // `alg` may come from the key rather than the token: a key published as RS256 refuses a token
  // whose header says PS256. When the key names no algorithm the two are already equal.
  if (header.alg != alg) return unexpected("InvalidAlgorithm");
  auto jws = split_compact_jws(token);
  if (!jws) return unexpected(jws.error());
  // Must stay ahead of the payload parsing, since nothing in the payload is vouched for until the
  // signature holds.
  if (auto ok = verify_jws_signature(*jws, alg, key); !ok) return unexpected(ok.error());

  // An empty result is not a failure; it only means that the checks below must decide and name the
  // fault.
  if (auto quick = quick_claims(jws->payload_json, expect)) return std::move(*quick);
  auto payload = util::read_json_tree(jws->payload_json);
  if (!payload) return unexpected("Json: " + err(payload.error()));
  if (payload->kind() != JsonKind::kObject) return unexpected(err(payload->invalid_type("struct JwtClaims")));
  const JsonNode* exp = payload->find("exp");
  if (!exp) return unexpected("Missing required claim: exp");
  if (!exp->is_number()) return unexpected(err(exp->invalid_type("a number")));
  // With now at 1000, an exp of 940 still passes (940 + 60 is not below 1000) and 939 has expired.
  // The sum is made in double, so a huge exp cannot overflow an integer.
  if (exp->number() + static_cast<double>(kExpiryLeewaySeconds) < static_cast<double>(expect.now_unix_s)) {
    return unexpected("ExpiredSignature");
  }
  const JsonNode* iss = payload->find("iss");
  if (!iss) return unexpected("Missing required claim: iss");
  auto iss_text = iss->as_string();
  // An iss that is not a string gives the same error as a different issuer.
  if (!iss_text || *iss_text != expect.expected_issuer) return unexpected("InvalidIssuer");
  return read_claims(*payload);
}

// Whether build_key reaches the key build for some algorithm: the members
// the key needs are there.
bool members_complete(const JwksKey& k) {
  // Must demand at least what key_from_members dereferences for the type, as parse_jwks calls that
  // function on the strength of this answer alone.
  if (k.kty == "RSA") return k.n && k.e;
  // An EC key on another curve, say P-521, stays in the set without a built key and fails only
  // when it is chosen.
  if (k.kty == "EC") return k.crv && (*k.crv == "P-256" || *k.crv == "P-384") && k.x && k.y;
  if (k.kty == "OKP") return k.crv && *k.crv == "Ed25519" && k.x;
  return false;
}

}  // namespace

Expected<std::vector<JwksKey>> parse_jwks(std::string_view text) {
  util::JsonReadOptions options;
  // Lets a key set repeat members that are not read here; listed_members still refuses a repeat of
  // those that are.
  options.reject_duplicate_keys = false;
  auto tree = util::read_json_tree(text, options);
  if (!tree) return unexpected(err(tree.error()));
  if (tree->kind() != JsonKind::kObject) return unexpected(err(tree->invalid_type("struct JwksResponse")));
  auto members = listed_members(*tree, {"keys"});
  if (!members) return unexpected(members.error());
  // A missing "keys" is an error, but an empty array is a valid set with no keys, for which
  // verify_jwt finds no match.
  if (members->empty()) return unexpected(err(util::missing_field(*tree, "keys")));
  const JsonNode& keys = members->front()->value;
  if (keys.kind() != JsonKind::kArray) return unexpected(err(keys.invalid_type("a sequence")));
  std::vector<JwksKey> out;
  for (const auto& node : keys.elements()) {
    auto key = read_key(node);
    if (!key) return unexpected(key.error());
    if (members_complete(*key)) {
      // A failed build is stored, not returned, so one unusable key does not cost the others. The
      // initializer is positional and several fields share a type: it must follow the field order
      // of BuiltJwk, as a swap would still compile.
      key->built = std::make_shared<const BuiltJwk>(
          BuiltJwk{key->kty, key->n, key->e, key->crv, key->x, key->y, key_from_members(*key)});
    }
    out.push_back(std::move(*key));
  }
  return out;
}

Expected<UserInfo> verify_jwt(const JwtExpectations& expect, std::string_view token, const std::vector<JwksKey>& keys) {
  auto header = decode_jws_header(token);
  if (!header) return unexpected("Invalid JWT header: " + header.error());
  return verify_jwt(expect, token, *header, keys);
}

Expected<UserInfo> verify_jwt(const JwtExpectations& expect, std::string_view token, const JwsHeader& header,
                              const std::vector<JwksKey>& keys) {
  const JwksKey* chosen = nullptr;
  // The first match in document order is final; later keys are not tried when it fails. A key
  // without `use` counts as a signing key.
  for (const auto& k : keys) {
    if (k.use && *k.use != "sig") continue;
    // When the header has a kid, a key without one cannot match; when it has none, the first
    // signing key is taken.
    if (header.kid ? (k.kid && *k.kid == *header.kid) : true) {
      chosen = &k;
      break;
    }
  }
  if (!chosen) return unexpected("No matching JWKS signing key found");

  JwsAlg alg = header.alg;
  // The key's own alg overrides the header's choice here; verify_and_decode then rejects a token
  // whose header disagrees.
  if (chosen->alg) {
    bool supported = false;
    for (auto a : kKeyAlgs) supported = supported || a == *chosen->alg;
    if (!supported) return unexpected("Unsupported JWKS alg: " + *chosen->alg);
    alg = *jws_alg_from_name(*chosen->alg);
  }

  auto key = build_key(*chosen, alg);
  if (!key) return unexpected(key.error());

  auto claims = verify_and_decode(token, header, alg, *key, expect);
  if (!claims) return unexpected("JWT verification failed: " + claims.error());
  if (claims->azp != expect.client_id) {
    return unexpected("JWT azp mismatch: expected '" + expect.client_id + "', got '" + claims->azp + "'");
  }
  return std::move(claims->user);
}

std::optional<util::JsonValue> decode_jwt_payload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  // Exactly two dots are required, so a token of five parts is refused as well.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // For "aa.bb.cc" the dots are at 2 and 5, so this takes 5 - 2 - 1 = 2 characters from position
  // 3: "bb".
  auto bytes = util::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return std::nullopt;
  auto value = util::read_json_value(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace pallacor::auth
