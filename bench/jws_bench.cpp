// Verification of one access token (ES256 and RS256) against the bare
// OpenSSL signature check inside it (the baseline): the price of the header
// and payload decoding, the key choice, the key build from its JWK members
// and the claim checks. The counter "x_bare_verify" is the time over that of
// a bare verification of the same token made right before it in each
// iteration (signature decoded, one EVP_DigestVerify with a prepared key), so
// load on the machine weighs on both alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.h"
#include "measure_against.h"
#include "testkit/jwt_minter.h"

namespace {

using pallacor::util::JsonValue;
constexpr std::int64_t kNow = 1'700'000'000;
const pallacor::auth::JwtExpectations kExpect{"client", "https://id.example/realms/ovpn", kNow};

struct Fixture {
  explicit Fixture(const std::string& alg) : minter(alg), ecdsa(alg == "ES256") {
    token = minter.sign(JsonValue{{"sub", "u-1"},
                                  {"email", "alice@corp.example"},
                                  {"name", "Alice"},
                                  {"groups", {"openvpn-global", "staff"}},
                                  {"azp", "client"},
                                  {"iss", kExpect.expected_issuer},
                                  {"exp", kNow + 300}});
    keys = *pallacor::auth::parse_jwks(pallacor::util::to_text(JsonValue{{"keys", {minter.public_jwk()}}}));
  }

  // What a minimal correct verifier does with a prepared key: decode the
  // signature (OpenSSL's base64 decoder wants the standard alphabet and
  // padding; ECDSA's r and s go to DER), then one EVP_DigestVerify over
  // header.payload, a view into the token.
  bool bare_verify() const {
    const std::string_view text(token);
    const auto last_dot = text.rfind('.');
    std::string b64(text.substr(last_dot + 1));
    for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    const std::size_t padding = (4 - b64.size() % 4) % 4;
    b64.append(padding, '=');
    unsigned char raw[1024];
    const int decoded =
        EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (decoded < 0) return false;
    const std::size_t raw_size = static_cast<std::size_t>(decoded) - padding;
    const unsigned char* signature = raw;
    std::size_t signature_size = raw_size;
    unsigned char* der = nullptr;
    if (ecdsa) {
      if (raw_size != 64) return false;
      ECDSA_SIG* sig = ECDSA_SIG_new();
      ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
      const int len = i2d_ECDSA_SIG(sig, &der);
      ECDSA_SIG_free(sig);
      if (len <= 0) return false;
      signature = der;
      signature_size = static_cast<std::size_t>(len);
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, minter.pkey());
    const auto signing_input = text.substr(0, last_dot);
    const int ok = EVP_DigestVerify(md, signature, signature_size,
                                    reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size());
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    return ok == 1;
  }

  pallacor::testkit::JwtMinter minter;
  bool ecdsa;
  std::string token;
  std::vector<pallacor::auth::JwksKey> keys;
};

void measure(benchmark::State& state, const std::string& alg) {
  const Fixture f(alg);
  if (!f.bare_verify() || !pallacor::auth::verify_jwt(kExpect, f.token, f.keys)) {
    state.SkipWithError("the token does not verify");
    return;
  }
  pallacor::bench::measure_against(
      state, [&f] { benchmark::DoNotOptimize(f.bare_verify()); },
      [&f] {
        auto user = pallacor::auth::verify_jwt(kExpect, f.token, f.keys);
        benchmark::DoNotOptimize(user);
      },
      "x_bare_verify");
}

void BM_VerifyAccessToken_ES256(benchmark::State& state) { measure(state, "ES256"); }
void BM_VerifyAccessToken_RS256(benchmark::State& state) { measure(state, "RS256"); }

}  // namespace

BENCHMARK(BM_VerifyAccessToken_ES256)->UseManualTime();
BENCHMARK(BM_VerifyAccessToken_RS256)->UseManualTime();
