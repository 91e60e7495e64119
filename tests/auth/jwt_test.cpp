/*
 * Signs tokens with throwaway keys, hands them to verify_jwt and checks the user it returns or the
 * error it names. claims() gives a set that passes and key_of() a key that has been through
 * parse_jwks; the tests depart from these in small ways, so that the error shows which check
 * stopped the token and in what order the checks run. The time is a constant inside kExpect, which
 * makes the expiry limits exact. The last two tests need no signature and call parse_jwks and
 * decode_jwt_payload directly.
 */
#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "testkit/jwt_minter.h"
#include "util/base64.h"

namespace pallacor::auth {
namespace {

using testkit::JwtMinter;
using util::JsonValue;

constexpr std::int64_t kNow = 1'700'000'000;
// The verifier is told the time here, so results do not depend on the machine's clock.
const JwtExpectations kExpect{"kestrawick-gateway-native", "https://id.example/realms/ovpn", kNow};

// aud names another party and the token still passes: the client is matched through azp. Tests
// that change a claim start from this set, so it must stay valid as a whole.
JsonValue claims() {
  return {{"sub", "u-1"},
          {"email", "alice@corp.example"},
          {"name", "Alice"},
          {"groups", {"openvpn-global"}},
          {"rdpservers", {"rdp-1"}},
          {"sshservers", JsonValue::array()},
          {"azp", kExpect.client_id},
          {"iss", kExpect.expected_issuer},
          {"exp", kNow + 300},
          {"aud", "someone-else"}};
}

// Without alg the verifier has to settle the algorithm from the token's header and check it
// against the key's type and curve, a different path from comparing it with the key's alg.
JwksKey key_of(const JwtMinter& m, bool with_alg = true) {
  auto keys = parse_jwks(util::to_text(JsonValue{{"keys", {m.public_jwk()}}}));
  EXPECT_TRUE(keys) << keys.error();
  JwksKey k = keys->at(0);
  if (!with_alg) k.alg.reset();
  return k;
}

TEST(JwtVerify, EverySupportedAlgorithmWithAndWithoutKeyAlg) {
  for (const char* alg : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "EdDSA"}) {
    JwtMinter m(alg);
    const std::string token = m.sign(claims());
    for (bool with_alg : {true, false}) {
      auto user = verify_jwt(kExpect, token, {key_of(m, with_alg)});
      ASSERT_TRUE(user) << alg << ": " << user.error();
      EXPECT_EQ(user->email, "alice@corp.example");
      EXPECT_EQ(user->groups, std::vector<std::string>{"openvpn-global"});
    }
    // A tampered payload fails on the same key.
    std::string tampered = token;
    // The first payload character is at the dot + 1, so this flips one bit in the fifth. The
    // signature covers the encoded text, so a single changed bit must be enough for a refusal.
    tampered[tampered.find('.') + 5] ^= 1;
    auto bad = verify_jwt(kExpect, tampered, {key_of(m)});
    ASSERT_FALSE(bad) << alg;
    EXPECT_TRUE(bad.error().starts_with("JWT verification failed: ") || bad.error().starts_with("Invalid JWT header"))
        << bad.error();
  }
}

// The JWS form of an ECDSA signature (r then s, fixed width) is turned into
// DER for OpenSSL: an integer with a high first bit needs a 0 byte before
// it, one with leading 0 bytes loses them.
TEST(JwtVerify, EcdsaSignaturesVerifyWhateverTheirLeadingBytes) {
  for (const char* alg : {"ES256", "ES384"}) {
    JwtMinter m(alg);
    const JwksKey key = key_of(m);
    // Width in bytes of r and of s: 32 each for P-256, a signature of 64 bytes, and 48 each for
    // P-384, 96 bytes.
    const std::size_t coord = std::string_view(alg) == "ES256" ? 32 : 48;
    // An integer starts with a 0 byte about once in 256, so ES256 may need a few hundred
    // signatures. For ES384 the flag starts out true, and the loop ends as soon as a high and a
    // low first byte have been seen.
    bool high_bit = false, low_bit = false, leading_zero = std::string_view(alg) == "ES384";
    for (int i = 0; i < 4000 && !(high_bit && low_bit && leading_zero); ++i) {
      // The claims stay the same, so the loop depends on ECDSA giving a different signature each
      // time.
      const std::string token = m.sign(claims());
      const auto sig = util::base64url_decode(token.substr(token.rfind('.') + 1));
      ASSERT_TRUE(sig && sig->size() == 2 * coord);
      // The first byte of r is at 0 and the first byte of s at coord.
      for (std::size_t at : {std::size_t{0}, coord}) {
        const auto first = static_cast<unsigned char>((*sig)[at]);
        high_bit = high_bit || first >= 0x80;
        low_bit = low_bit || first < 0x80;
        leading_zero = leading_zero || first == 0;
      }
      auto user = verify_jwt(kExpect, token, {key});
      ASSERT_TRUE(user) << alg << " signature " << i << ": " << user.error();
    }
    // Without this the test could pass after 4000 signatures that never showed one of the shapes
    // it is about.
    EXPECT_TRUE(high_bit && low_bit && leading_zero) << alg;
  }
}

TEST(JwtVerify, HmacIsNeverAccepted) {
  JwtMinter ec("ES256");
  JwtMinter rsa("RS256");
  // The classic forgery: HS256 with the published RSA key's bytes as secret.
  JwtMinter forged("HS256", "k1", util::to_text(rsa.public_jwk()));
  JwtMinter hs("HS256");
  // With no alg on the key, the token's HS256 is taken up and the key's type has to stop it. This
  // also holds for the forged token, whose HMAC was made from the public key text.
  EXPECT_EQ(verify_jwt(kExpect, hs.sign(claims()), {key_of(ec, false)}).error(),
            "JWKS key type/alg mismatch: EC key cannot verify HS256");
  EXPECT_EQ(verify_jwt(kExpect, forged.sign(claims()), {key_of(rsa, false)}).error(),
            "JWKS key type/alg mismatch: RSA key cannot verify HS256");
  // With an alg on the key, RS256 against the header's HS256 already settles it, so another error
  // is expected than for the same token above.
  EXPECT_EQ(verify_jwt(kExpect, forged.sign(claims()), {key_of(rsa)}).error(),
            "JWT verification failed: InvalidAlgorithm");
  // Here the key really is the one that signed the token, and it is still refused: by its alg when
  // it has one, by its type oct when it has none.
  EXPECT_EQ(verify_jwt(kExpect, hs.sign(claims()), {key_of(hs)}).error(), "Unsupported JWKS alg: HS256");
  auto oct = key_of(hs, false);
  EXPECT_EQ(verify_jwt(kExpect, hs.sign(claims()), {oct}).error(), "Unsupported JWKS key type: oct");
}

TEST(JwtVerify, KeyChoiceAndKeyCheckErrors) {
  JwtMinter m("ES256");
  const std::string token = m.sign(claims());
  // This form of sign takes the header as given, so the token names no kid and the verifier must
  // choose a key by itself.
  const std::string no_kid = m.sign(JsonValue{{"alg", "ES256"}}, claims());
  auto good = key_of(m);
  // Works on a copy of good, so a case cannot affect the ones after it.
  auto with = [&](auto change) {
    JwksKey k = good;
    change(k);
    return k;
  };
  struct Case {
    const char* name;
    std::string token;
    std::vector<JwksKey> keys;
    std::string error;  // empty: verifies
  };
  const std::vector<Case> cases = {
      {"no keys", token, {}, "No matching JWKS signing key found"},
      {"other kid", token, {with([](JwksKey& k) { k.kid = "k2"; })}, "No matching JWKS signing key found"},
      {"enc key skipped", token, {with([](JwksKey& k) { k.use = "enc"; })}, "No matching JWKS signing key found"},
      {"no kid takes first signing key",
       no_kid,
       {with([](JwksKey& k) {
          // This key comes first but is for encryption, and its x is unusable. Were it chosen, the
          // case would fail with a key error, so success shows it was passed over. The second key
          // has no use at all and counts as a signing key.
          k.use = "enc";
          k.x = "AAAA";
        }),
        with([](JwksKey& k) { k.use.reset(); })},
       ""},
      {"ES512 key", token, {with([](JwksKey& k) { k.alg = "ES512"; })}, "Unsupported JWKS alg: ES512"},
      {"no kty", token, {with([](JwksKey& k) { k.kty = ""; })}, "Unsupported JWKS key type: "},
      {"curve mismatch",
       token,
       {with([](JwksKey& k) { k.crv = "P-384"; })},
       "JWKS curve mismatch: ES256 requires P-256, got P-384"},
      {"EC no crv", token, {with([](JwksKey& k) { k.crv.reset(); })}, "EC JWKS key missing 'crv'"},
      {"EC no y", token, {with([](JwksKey& k) { k.y.reset(); })}, "EC JWKS key missing 'y'"},
      {"EC bad point", token, {with([](JwksKey& k) { k.x = k.y; })}, "Invalid EC key: "},
      {"RSA key for ES256",
       token,
       {with([](JwksKey& k) {
         // The RSA key has no n, yet the mismatch is the error expected: type and algorithm are
         // compared before the key's numbers are read.
         k.kty = "RSA";
         k.n.reset();
       })},
       "JWKS key type/alg mismatch: RSA key cannot verify ES256"},
      {"OKP without crv",
       token,
       {with([](JwksKey& k) {
         // The alg is still ES256, which an OKP key cannot verify either, but the missing crv is
         // reported first. The next case keeps its crv and so gets as far as the mismatch.
         k.kty = "OKP";
         k.crv.reset();
       })},
       "OKP JWKS key missing 'crv'"},
      {"OKP for ES256",
       token,
       {with([](JwksKey& k) { k.kty = "OKP"; })},
       "JWKS key type/alg mismatch: OKP key cannot verify ES256"},
      {"header alg differs from key alg",
       JwtMinter("ES256").sign(JsonValue{{"alg", "ES384"}, {"kid", "k1"}}, claims()),
       {good},
       "JWT verification failed: InvalidAlgorithm"},
      {"unknown header alg",
       m.sign(JsonValue{{"alg", "none"}, {"kid", "k1"}}, claims()),
       {good},
       "Invalid JWT header: InvalidAlgorithmName"},
  };
  for (const auto& c : cases) {
    auto r = verify_jwt(kExpect, c.token, c.keys);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
      // An expected text ending in ": " is just the start of the message, as in "Invalid EC key:
      // ", where the detail after it is left open. Any other text must match in full.
      if (!c.error.ends_with(": ")) {
        EXPECT_EQ(r.error(), c.error) << c.name;
      }
    }
  }
}

TEST(JwtVerify, ClaimChecks) {
  JwtMinter m("RS256");
  auto key = key_of(m);
  auto with = [](auto change) {
    JsonValue c = claims();
    change(c);
    return c;
  };
  struct Case {
    const char* name;
    JsonValue claims;
    std::string error;
  };
  // Expiry has 60 s of leeway: at 1'700'000'000 a token that ended at 1'699'999'940 passes and one
  // that ended at 1'699'999'939 does not. A name may be absent but not null, while email must be
  // there.
  const std::vector<Case> cases = {
      {"60 s past exp", with([](JsonValue& c) { c["exp"] = kNow - 60; }), ""},
      {"61 s past exp", with([](JsonValue& c) { c["exp"] = kNow - 61; }), "JWT verification failed: ExpiredSignature"},
      {"no exp", with([](JsonValue& c) { c.erase("exp"); }), "JWT verification failed: Missing required claim: exp"},
      {"no iss", with([](JsonValue& c) { c.erase("iss"); }), "JWT verification failed: Missing required claim: iss"},
      {"other iss", with([](JsonValue& c) { c["iss"] = "https://evil.example/realms/ovpn"; }),
       "JWT verification failed: InvalidIssuer"},
      {"no azp", with([](JsonValue& c) { c.erase("azp"); }),
       "JWT azp mismatch: expected 'kestrawick-gateway-native', got ''"},
      {"no email", with([](JsonValue& c) { c.erase("email"); }), "JWT verification failed: missing field `email`"},
      {"null name", with([](JsonValue& c) { c["name"] = nullptr; }), "JWT verification failed: invalid type: null"},
      {"minimal",
       JsonValue{
           {"sub", "s"}, {"email", "e@x"}, {"azp", kExpect.client_id}, {"iss", kExpect.expected_issuer}, {"exp", kNow}},
       ""},
  };
  for (const auto& c : cases) {
    // Signed after the change, so the signature is good and the claims alone can cause a refusal.
    auto r = verify_jwt(kExpect, m.sign(c.claims), {key});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
  // Takes the last entry of the table, so "minimal" must stay last. Claims it leaves out come back
  // as an empty name and empty lists.
  auto minimal = verify_jwt(kExpect, m.sign(cases.back().claims), {key});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (UserInfo{"s", "", "e@x", {}, {}, {}}));
}

// Common token texts take a quick reader; every other text goes to the full
// JSON reader, which must come to the same user or name the same fault.
TEST(JwtVerify, SameVerdictWhicheverReaderReadsTheToken) {
  JwtMinter m("ES256");
  const JwksKey key = key_of(m);
  // Signs the texts exactly as written. Building them through JsonValue would not keep the escapes
  // and repeated names, nor the character positions the errors quote.
  auto signed_raw = [&m](const std::string& header, const std::string& payload) {
    const std::string input = util::base64url_encode(header) + "." + util::base64url_encode(payload);
    return input + "." + util::base64url_encode(m.signature(input));
  };
  const std::string header = R"({"alg":"ES256","kid":"k1"})";
  // Closes the object, so a case puts its own claims in front. Its integer exp must be cut off
  // where a case brings another exp, or the repeated name would be the fault found.
  const std::string rest = R"("azp":"kestrawick-gateway-native","iss":"https://id.example/realms/ovpn","exp":)" +
                           std::to_string(kNow + 300) + "}";
  const UserInfo alice{"u-1", "Zo\xc3\xab", "z@x", {"g1", "g2"}, {}, {}};
  struct Case {
    const char* name;
    std::string header, payload;
    std::string error;  // empty: verifies as alice
  };
  // Columns count from 1 in the decoded text. In {"sub":"u-1","sub":"u-2" the second name fills
  // columns 14 to 18, and the error gives its closing quote, 18. In {"alg":"ES256","kid":5} the
  // number itself is at 22. The fractional exp 1.5e9 is 1'500'000'000, well before kNow, so it
  // must be understood as a time to be called expired.
  const std::vector<Case> cases = {
      {"quick", header,
       R"({"sub":"u-1","name":"Zo)"
       "\xc3\xab"
       R"(","email":"z@x","groups":["g1","g2"],)" +
           rest,
       ""},
      {"escapes", R"({"alg":"ES\u0032\u0035\u0036","kid":"k\u0031"})",
       R"({"sub":"u-\u0031","name":"Zo\u00eb","email":"z@x","groups":["g1","g\u0032"],)" + rest, ""},
      {"a float and deep nesting elsewhere", header,
       R"({"sub":"u-1","name":"Zo)"
       "\xc3\xab"
       R"(","email":"z@x","groups":["g1","g2"],"f":1.5,"d":)" +
           std::string(40, '[') + std::string(40, ']') + "," + rest,
       ""},
      {"a fractional exp", header,
       R"({"sub":"u-1","name":"Zo)"
       "\xc3\xab"
       R"(","email":"z@x","groups":["g1","g2"],"exp":1.5e9,)" +
           rest.substr(0, rest.find(R"(,"exp")")) + "}",
       "JWT verification failed: ExpiredSignature"},
      {"a repeated claim", header, R"({"sub":"u-1","sub":"u-2","email":"z@x",)" + rest,
       "JWT verification failed: Json: duplicate field `sub` at line 1 column 18"},
      {"a repeated name deeper down", header, R"({"sub":"u-1","email":"z@x","o":{"a":1,"a":2},)" + rest,
       "JWT verification failed: Json: duplicate field `a` at line 1 column 41"},
      {"a number among the groups", header, R"({"sub":"u-1","email":"z@x","groups":["g1",2],)" + rest,
       "JWT verification failed: invalid type: integer `2`, expected a string at line 1 column 43"},
      {"a kid of the wrong type", R"({"alg":"ES256","kid":5})", R"({"sub":"u-1","email":"z@x",)" + rest,
       "Invalid JWT header: InvalidHeader: invalid type: integer `5`, expected a string at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto r = verify_jwt(kExpect, signed_raw(c.header, c.payload), {key});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, alice) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // The whole message is compared, position included, so a character added before the fault in
      // a payload changes the expected column.
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(JwksDocument, ReadingRules) {
  EXPECT_TRUE(parse_jwks(R"({"keys":[]})")->empty());
  // A null alg reads as absent, and a member the reader does not know is passed over even when
  // repeated. Further down, a null kty and a repeated kid make the whole document fail.
  auto keys = parse_jwks(R"({"keys":[{"kty":"EC","alg":null,"kid":"a","other":1,"other":2}],"x":1})");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_FALSE(keys->at(0).alg);
  EXPECT_EQ(keys->at(0).kid, "a");
  EXPECT_EQ(parse_jwks("[]").error().find("expected struct JwksResponse") != std::string::npos, true);
  EXPECT_NE(parse_jwks(R"({"keys":[1]})").error().find("expected struct JwksKey"), std::string::npos);
  EXPECT_FALSE(parse_jwks(R"({"keys":[{"kty":null}]})"));
  EXPECT_FALSE(parse_jwks(R"({"keys":[{"kid":"a","kid":"b"}]})"));
  EXPECT_FALSE(parse_jwks("<html>500</html>"));
  EXPECT_FALSE(parse_jwks(R"({})"));
}

TEST(JwtPayload, DecodesOnlyThreeUnpaddedParts) {
  const std::string payload = util::base64url_encode(std::string(R"({"acr":"1"})"));
  // The first and last parts are mere letters: the payload is returned with no look at header or
  // signature, so its claims are unproven.
  EXPECT_EQ(decode_jwt_payload("h." + payload + ".s")->at("acr"), "1");
  EXPECT_FALSE(decode_jwt_payload("h." + payload + ".s.x"));
  EXPECT_FALSE(decode_jwt_payload("h." + payload + "=.s"));
  EXPECT_FALSE(decode_jwt_payload("h." + payload));
  EXPECT_FALSE(decode_jwt_payload("h.bm90IGpzb24.s"));
}

}  // namespace
}  // namespace pallacor::auth
