/*
 * Builds DPoP proofs from a fake key storage, a fixed clock and scripted random numbers, so that
 * header and claims can be compared as exact text. Signatures are checked with the public key
 * instead of against a fixed value. The same context then goes through the request headers and the
 * key thumbprint, which share the device key and pass on its errors. The thumbprint is also
 * checked against published vectors.
 */
#include "dpop/dpop_proof.h"

#include <gtest/gtest.h>

#include <deque>

#include "device_key/device_key_cache.h"
#include "lib/log_capture.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "testkit/es256_verify.h"
#include "util/base64.h"

namespace pallacor::dpop {
namespace {

namespace ks = platform::keystore;

// The 999 ms would round up to the next second, so the expected iat shows that the fraction is cut
// off.
constexpr std::int64_t kNowMs = 1'700'000'123'999;  // iat 1700000123 = 0x6553f17b

struct Parts {
  std::string header;
  std::string claims;
  std::string signature;
  std::string signing_input;
};

// Cuts the proof at its two dots. Header and claims come back decoded, the signature stays in
// base64url form so its length can be checked, and signing_input is everything before the second
// dot, which is the text the signature covers.
Parts split(const std::string& proof) {
  const auto first = proof.find('.');
  const auto second = proof.find('.', first + 1);
  EXPECT_NE(second, std::string::npos);
  return Parts{util::base64url_decode(proof.substr(0, first)).value(),
               util::base64url_decode(proof.substr(first + 1, second - first - 1)).value(), proof.substr(second + 1),
               proof.substr(0, second)};
}

// A device key in the fake key storage, a fixed clock and scripted random
// numbers.
class Proofs : public ::testing::Test {
 public:
  // The context's functions capture `this` and read the members at call time, so a test may change
  // the clock, the storage script or the random numbers after construction.
  Proofs() : clock(kNowMs), cache(storage, tpm, [](std::string_view, std::string) {}) {
    context.device_key = [this] { return cache.shared_device_key(); };
    context.clock = &clock;
    context.random_u64 = [this]() -> Expected<std::uint64_t> {
      // An exhausted list acts as a failing random source. A test that makes more proofs than
      // there are numbers must refill it.
      if (randoms.empty()) return unexpected("no entropy");
      const auto r = randoms.front();
      randoms.pop_front();
      return r;
    };
  }

  // The public key is 64 bytes, x followed by y, so offset 0 encodes x and offset 32 encodes y.
  std::string b64(std::size_t offset) {
    const auto& key = cache.shared_device_key().value()->public_key();
    return util::base64url_encode(std::span<const std::uint8_t>(key.data() + offset, 32));
  }

  ks::fake::FakeKeyStorage storage;
  ks::fake::FakeTpmQuery tpm;
  util::FakeClock clock;
  // Declared after storage and tpm because members are initialised in declaration order and the
  // cache is constructed from both.
  device_key::DeviceKeyCache cache;
  // A proof takes one number from the front: by default the first jti ends in 0123456789abcdef and
  // the second in fedcba9876543210.
  std::deque<std::uint64_t> randoms{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  ProofContext context;
};

TEST_F(Proofs, HeaderClaimsAndSignatureAreExact) {
  log::LogCapture logs;
  auto proof = build_dpop_proof(context, "POST", "https://idp.example/realms/r/token", std::nullopt, std::nullopt);
  ASSERT_TRUE(proof) << proof.error();
  // Whole strings are compared, so member order counts as well. The jti is 32 hex digits: 16 for
  // the iat seconds, padded with zeros (000000006553f17b), then 16 for the random number.
  const Parts parts = split(*proof);
  EXPECT_EQ(parts.header, R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")" + b64(0) + R"(","y":")" + b64(32) +
                              R"("},"typ":"dpop+jwt"})");
  EXPECT_EQ(parts.claims, R"({"htm":"POST","htu":"https://idp.example/realms/r/token","iat":1700000123,)"
                          R"("jti":"000000006553f17b0123456789abcdef"})");
  // An ES256 signature is r and s of 32 bytes each; 64 bytes in base64url without padding take 86
  // characters.
  ASSERT_EQ(parts.signature.size(), 86u);
  const std::string raw = util::base64url_decode(parts.signature).value();
  EXPECT_TRUE(testkit::es256_verify(
      cache.shared_device_key().value()->public_key(), parts.signing_input,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())));
  EXPECT_TRUE(logs.contains("[dpop] Generated proof for POST https://idp.example/realms/r/token"));
}

// The claims are written in alphabetical order, which puts the optional ath at the front and the
// optional nonce at the end. The ath is the base64url SHA-256 of the access token.
TEST_F(Proofs, AccessTokenAndNonceComeFirstAndLast) {
  auto proof = build_dpop_proof(context, "GET", "https://gw.example/api/ccd", "tok-123", "n-1");
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ(split(*proof).claims,
            R"({"ath":"yJY0FL9sTIae6sX4oFfD3FdNQi8bEIOXtm9nurPS-YE","htm":"GET","htu":"https://gw.example/api/ccd",)"
            R"("iat":1700000123,"jti":"000000006553f17b0123456789abcdef","nonce":"n-1"})");
}

TEST_F(Proofs, HtuIsTheNormalisedUrlWithoutQueryAndFragment) {
  struct Case {
    std::string_view url;
    std::string htu;
  };
  const Case cases[] = {
      {"HTTPS://GW.Example:443/api/config?x=1#frag", "https://gw.example/api/config"},
      {"https://gw.example", "https://gw.example/"},
      {"https://gw.example:8443/a/../b?", "https://gw.example:8443/b"},
  };
  for (const auto& c : cases) {
    // One number per round: the two default numbers would not last for three proofs.
    randoms = {1};
    log::LogCapture logs;
    auto proof = build_dpop_proof(context, "DELETE", c.url, std::nullopt, std::nullopt);
    ASSERT_TRUE(proof) << proof.error();
    // Scheme and host are lowered, the default port 443 goes while 8443 stays, "/a/../b" is
    // resolved to "/b", and an empty path becomes "/".
    EXPECT_EQ(util::JsonValue::parse(split(*proof).claims)["htu"], c.htu);
    // The log line keeps the URL as the caller passed it, query included, unlike the htu claim.
    EXPECT_TRUE(logs.contains("[dpop] Generated proof for DELETE " + std::string(c.url)));
  }
}

TEST_F(Proofs, ProofsOfOneSecondShareIatButNotTheRandomPart) {
  auto a = build_dpop_proof(context, "POST", "https://idp.example/t", std::nullopt, std::nullopt);
  // Moving by zero keeps both proofs in the same second, so only the random half can tell their
  // jti values apart.
  clock.advance(std::chrono::milliseconds(0));
  auto b = build_dpop_proof(context, "POST", "https://idp.example/t", std::nullopt, std::nullopt);
  ASSERT_TRUE(a && b);
  const auto ja = util::JsonValue::parse(split(*a).claims);
  const auto jb = util::JsonValue::parse(split(*b).claims);
  EXPECT_EQ(ja["iat"], jb["iat"]);
  EXPECT_EQ(ja["jti"], "000000006553f17b0123456789abcdef");
  EXPECT_EQ(jb["jti"], "000000006553f17bfedcba9876543210");
  EXPECT_EQ(split(*a).header, split(*b).header);
}

TEST_F(Proofs, FailuresGiveTheirTextsAndTheCodedHeaderError) {
  struct Case {
    std::string name;
    std::function<void(Proofs&)> arrange;
    std::string_view url;
    std::string error;
  };
  const Case cases[] = {
      {"not a URL", [](Proofs&) {}, "not a url", "DPoP htu not a url: "},
      {"clock before 1970", [](Proofs& p) { p.clock.set_unix_ms(-1500); }, "https://gw.example/",
       "system clock is before 1970-01-01 (-1500 ms)"},
      {"random source fails", [](Proofs& p) { p.randoms.clear(); }, "https://gw.example/", "random source: no entropy"},
      {"signing fails",
       [](Proofs& p) {
         // Nothing in the loop clears this scripted error, so the case stands last; placed
         // earlier, it would still be set for the cases after it.
         p.storage.script(ks::ProviderKind::platform).sign_error = ks::SystemError{"The TPM is busy", 0x80280400};
       },
       "https://gw.example/", "sign: The TPM is busy (0x80280400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set_unix_ms(kNowMs);
    // Enough for the two attempts below, each of which may take one number.
    randoms = {1, 2};
    c.arrange(*this);
    auto proof = build_dpop_proof(context, "GET", c.url, "tok", std::nullopt);
    ASSERT_FALSE(proof);
    // Only the beginning is compared, because the URL case ends with the parser's own text.
    EXPECT_TRUE(proof.error().starts_with(c.error)) << proof.error();
    auto headers = request_auth_headers(context, "GET", c.url, "tok", "DPoP");
    ASSERT_FALSE(headers);
    // The header function puts its code in front of the proof's error and leaves the rest
    // unchanged, so callers can match on the code and still show the cause.
    EXPECT_EQ(headers.error(), "auth.dpop_proof_failed: " + proof.error());
  }
}

TEST_F(Proofs, AuthHeadersCarryTheSchemeTokenAndABoundProof) {
  auto headers = request_auth_headers(context, "GET", "https://gw.example/api/session?x=1", "tok-123", "Bearer");
  ASSERT_TRUE(headers) << headers.error();
  // The scheme is copied from the argument, so "Bearer" stays even though a proof is sent along
  // with it.
  EXPECT_EQ(headers->authorization, "Bearer tok-123");
  const auto claims = util::JsonValue::parse(split(headers->dpop).claims);
  EXPECT_EQ(claims["ath"], "yJY0FL9sTIae6sX4oFfD3FdNQi8bEIOXtm9nurPS-YE");
  EXPECT_EQ(claims["htu"], "https://gw.example/api/session");
  EXPECT_FALSE(claims.contains("nonce"));
}

TEST_F(Proofs, WithoutDeviceKeyEveryOperationReturnsItsText) {
  // The storage does hold a key, but opening it is scripted to fail, so the three calls below must
  // report the open error. Only the header function adds its code to it.
  storage.add_key(ks::ProviderKind::platform, std::string(device_key::kDeviceKeyName));
  storage.script(ks::ProviderKind::platform).open_error = ks::SystemError{"Access is denied.", 0x80070005};
  const std::string e = "open key: Access is denied. (0x80070005)";
  EXPECT_EQ(build_dpop_proof(context, "POST", "https://idp.example/t", std::nullopt, std::nullopt).error(), e);
  EXPECT_EQ(request_auth_headers(context, "GET", "https://gw.example/", "tok", "DPoP").error(),
            "auth.dpop_proof_failed: " + e);
  EXPECT_EQ(dpop_jwk_thumbprint(context).error(), e);
}

TEST_F(Proofs, ThumbprintIsTheHashOfTheHeadersJwk) {
  auto proof = build_dpop_proof(context, "POST", "https://idp.example/t", std::nullopt, std::nullopt);
  ASSERT_TRUE(proof);
  const auto header = util::JsonValue::parse(split(*proof).header);
  // Hashing the jwk taken from a real header ties the two together: a server that computes the
  // thumbprint from the proof gets the same value. This relies on to_text giving the members in
  // the same order as the text that was hashed.
  EXPECT_EQ(dpop_jwk_thumbprint(context).value(), jwk_thumbprint(util::to_text(header["jwk"])));
}

// A key with fixed coordinates (the ES256 key of RFC 7515, appendix A.3).
class FixedKey final : public device_key::DeviceKey {
 public:
  // Each coordinate decodes to 32 bytes; x fills the first half of the key and y the second, the
  // layout the JWK text is built from.
  FixedKey() {
    const auto x = util::base64url_decode("f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU").value();
    const auto y = util::base64url_decode("x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0").value();
    std::copy(x.begin(), x.end(), key_.begin());
    std::copy(y.begin(), y.end(), key_.begin() + 32);
  }
  const device_key::PublicKey& public_key() const override { return key_; }
  // The thumbprint needs only the public half, so signing may simply fail here.
  Expected<device_key::Signature> sign(std::span<const std::uint8_t>) override { return unexpected("unused"); }
  device_key::KeyProtection protection() const override { return device_key::KeyProtection::hardware; }
  Expected<void> delete_key() override { return {}; }

 private:
  device_key::PublicKey key_{};
};

TEST(JwkThumbprint, MatchesKnownVectors) {
  // RFC 7638, section 3.1.
  EXPECT_EQ(
      jwk_thumbprint(
          R"({"e":"AQAB","kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxu)"
          R"(hDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMi)"
          R"(cAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw)"
          R"(0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw"})"),
      "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");

  // Clock and random source stay unset because the thumbprint reads nothing but the device key.
  ProofContext context;
  context.device_key = []() -> Expected<std::shared_ptr<device_key::DeviceKey>> {
    return std::shared_ptr<device_key::DeviceKey>(std::make_shared<FixedKey>());
  };
  EXPECT_EQ(dpop_jwk_text(FixedKey().public_key()),
            R"({"crv":"P-256","kty":"EC","x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",)"
            R"("y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"})");
  EXPECT_EQ(dpop_jwk_thumbprint(context).value(), "oKIywvGUpTVTyxMQ3bwIIeQUudfr_CkLMjCE19ECD-U");
}

}  // namespace
}  // namespace pallacor::dpop
