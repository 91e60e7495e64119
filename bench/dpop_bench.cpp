// One DPoP proof against the bare OpenSSL ECDSA P-256 signature that it
// contains (the baseline): the price of the URL parse, the JSON, base64url,
// the random part and the device key's lock. The counter "x_bare_signature"
// is the time over that of a bare signature made right before it in each
// iteration, so load on the machine weighs on both alike. The TPM signature on a software TPM is shown for reference
// (skipped when swtpm cannot start).
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "device_key/device_key_cache.h"
#include "dpop/dpop_proof.h"
#include "lib/log.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "platform/keystore/linux/linux_key_storage.h"
#include "testkit/software_tpm.h"
#include "testkit/temp_dir.h"
#include "measure_against.h"

namespace {

namespace ks = pallacor::platform::keystore;
using pallacor::device_key::DeviceKeyCache;

constexpr std::string_view kUrl = "https://gw.example/api/config?tenant=7";
constexpr std::string_view kToken =
    "eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyLTEyMyIsImF1ZCI6ImdhdGV3YXkiLCJleHAiOjE3MDAwMDAwMDB9.sig";

// A signing input of a proof's size.
const std::string& signing_input() {
  static const std::string text(420, 'a');
  return text;
}

struct BareKey {
  BareKey() : key(EVP_EC_gen("P-256"), EVP_PKEY_free) {}
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;

  void sign() const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char der[80];
    std::size_t length = sizeof der;
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(md.get(), der, &length, reinterpret_cast<const unsigned char*>(signing_input().data()),
                   signing_input().size());
    benchmark::DoNotOptimize(der);
  }
};

// Times `work` per iteration and, right before it each time, one bare
// signature, so both see the same load on the machine; reports the work's
// time and its ratio to the bare signature.
template <class Work>
void measure_against_bare_signature(benchmark::State& state, Work&& work) {
  const BareKey bare;
  pallacor::bench::measure_against(
      state, [&bare] { bare.sign(); }, work, "x_bare_signature");
}

void BM_Baseline_OpensslEcdsaP256Sign(benchmark::State& state) {
  BareKey bare;
  for (auto _ : state) bare.sign();
}
BENCHMARK(BM_Baseline_OpensslEcdsaP256Sign);

// The device key as the client has it without a TPM: the key file.
void BM_DpopProof_KeyFile(benchmark::State& state) {
  pallacor::log::target("zelvo_gateway_lib::dpop")->set_level(spdlog::level::info);
  pallacor::testkit::TempDir dir;
  ks::linux_store::LinuxKeyStorage storage(dir.path() / "keys", "device:/nonexistent/tpmrm0");
  ks::fake::FakeTpmQuery tpm;
  DeviceKeyCache cache(storage, tpm, [](std::string_view, std::string) {});
  pallacor::dpop::ProofContext context = pallacor::dpop::process_proof_context();
  context.device_key = [&cache] { return cache.shared_device_key(); };
  if (!cache.shared_device_key()) {
    state.SkipWithError("no key file");
    return;
  }
  measure_against_bare_signature(state, [&context] {
    auto proof = pallacor::dpop::build_dpop_proof(context, "GET", kUrl, kToken, std::nullopt);
    benchmark::DoNotOptimize(proof);
  });
}
BENCHMARK(BM_DpopProof_KeyFile)->UseManualTime();

// For reference: one signature by a key inside a software TPM.
void BM_TpmSign_Swtpm(benchmark::State& state) {
  pallacor::testkit::TempDir dir;
  std::string why;
  auto swtpm = pallacor::testkit::SoftwareTpm::start(dir.path() / "run", dir.path() / "state", &why);
  if (!swtpm) {
    state.SkipWithError(("no software TPM: " + why).c_str());
    return;
  }
  ks::linux_store::LinuxKeyStorage storage(dir.path() / "keys", swtpm->tcti());
  ks::fake::FakeTpmQuery tpm;
  DeviceKeyCache cache(storage, tpm, [](std::string_view, std::string) {});
  auto key = cache.shared_device_key();
  if (!key) {
    state.SkipWithError(key.error().c_str());
    return;
  }
  measure_against_bare_signature(state, [&key] { benchmark::DoNotOptimize((*key)->sign(signing_input())); });
}
BENCHMARK(BM_TpmSign_Swtpm)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
