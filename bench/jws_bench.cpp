// Verification of one access token (ES256 and RS256) against the bare
// OpenSSL signature check inside it (the baseline): the price of the header
// and payload decoding, the key choice, the key build from its JWK members
// and the claim checks. The counter "x_bare_verify" is the time over that of
// a bare EVP_DigestVerify of the same signature made right before it in each
// iteration, so load on the machine weighs on both alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "auth/jws.h"
#include "auth/jwt.h"
#include "testkit/jwt_minter.h"
#include "util/base64.h"

namespace {

using pallacor::util::JsonValue;
constexpr std::int64_t kNow = 1'700'000'000;
const pallacor::auth::JwtExpectations kExpect{"client", "https://id.example/realms/ovpn", kNow};

struct Fixture {
  explicit Fixture(const std::string& alg) : minter(alg) {
    token = minter.sign(JsonValue{{"sub", "u-1"},
                                  {"email", "alice@corp.example"},
                                  {"name", "Alice"},
                                  {"groups", {"openvpn-global", "staff"}},
                                  {"azp", "client"},
                                  {"iss", kExpect.expected_issuer},
                                  {"exp", kNow + 300}});
    keys = *pallacor::auth::parse_jwks(pallacor::util::to_text(JsonValue{{"keys", {minter.public_jwk()}}}));
    jws = *pallacor::auth::split_compact_jws(token);
    // The bare check wants DER for ECDSA, as OpenSSL takes it.
    if (alg == "ES256") {
      ECDSA_SIG* sig = ECDSA_SIG_new();
      const auto* p = reinterpret_cast<const unsigned char*>(jws.signature.data());
      ECDSA_SIG_set0(sig, BN_bin2bn(p, 32, nullptr), BN_bin2bn(p + 32, 32, nullptr));
      unsigned char* der = nullptr;
      const int len = i2d_ECDSA_SIG(sig, &der);
      bare_signature.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
      OPENSSL_free(der);
      ECDSA_SIG_free(sig);
    } else {
      bare_signature = jws.signature;
    }
  }

  bool bare_verify() const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, minter.pkey());
    const int ok =
        EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(bare_signature.data()), bare_signature.size(),
                         reinterpret_cast<const unsigned char*>(jws.signing_input.data()), jws.signing_input.size());
    EVP_MD_CTX_free(md);
    return ok == 1;
  }

  pallacor::testkit::JwtMinter minter;
  std::string token;
  std::vector<pallacor::auth::JwksKey> keys;
  pallacor::auth::CompactJws jws;
  std::string bare_signature;
};

void measure(benchmark::State& state, const std::string& alg) {
  using Clock = std::chrono::steady_clock;
  const Fixture f(alg);
  if (!f.bare_verify() || !pallacor::auth::verify_jwt(kExpect, f.token, f.keys)) {
    state.SkipWithError("the token does not verify");
    return;
  }
  Clock::duration bare_total{};
  Clock::duration ours_total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(f.bare_verify());
    const auto t1 = Clock::now();
    auto user = pallacor::auth::verify_jwt(kExpect, f.token, f.keys);
    benchmark::DoNotOptimize(user);
    const auto t2 = Clock::now();
    bare_total += t1 - t0;
    ours_total += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  if (bare_total.count() > 0) {
    state.counters["x_bare_verify"] =
        std::chrono::duration<double>(ours_total).count() / std::chrono::duration<double>(bare_total).count();
  }
}

void BM_VerifyAccessToken_ES256(benchmark::State& state) { measure(state, "ES256"); }
void BM_VerifyAccessToken_RS256(benchmark::State& state) { measure(state, "RS256"); }

}  // namespace

BENCHMARK(BM_VerifyAccessToken_ES256)->UseManualTime();
BENCHMARK(BM_VerifyAccessToken_RS256)->UseManualTime();
