// One start of the client as far as its device key goes: opens (or makes)
// the key through this computer's key storage in the given folder and
// prints its JWK thumbprint and protection, so that a test can compare two
// separate processes.
//   key_thumbprint <key folder> <TPM TCTI> [keyring [WAIT_MS]]
// With "keyring" software keys go to the Secret Service of the session bus
// (as in the client) when it answers, each call given the client's limit or
// WAIT_MS milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device_key/device_key_cache.h"
#include "device_key/key_protection.h"
#include "dpop/dpop_proof.h"
#include "platform/keystore/linux/linux_key_storage.h"

int main(int argc, char** argv) {
  namespace device_key = pallacor::device_key;
  namespace ls = pallacor::platform::keystore::linux_store;
  const bool keyring = (argc == 4 || argc == 5) && std::string(argv[3]) == "keyring";
  std::chrono::milliseconds wait = ls::kKeyringWaitLimit;
  if (argc == 5) wait = std::chrono::milliseconds(std::atol(argv[4]));
  if ((argc != 3 && !keyring) || wait.count() <= 0) {
    std::fprintf(stderr, "usage: %s <key folder> <TPM TCTI> [keyring [WAIT_MS]]\n", argv[0]);
    return 2;
  }
  ls::LinuxKeyStorage storage(
      argv[1], argv[2],
      keyring ? ls::session_secret_vault("net.pallacor.gateway.test", pallacor::util::system_clock(), wait) : nullptr);
  pallacor::platform::keystore::linux_store::SysfsTpmQuery tpm;
  device_key::DeviceKeyCache cache(storage, tpm, [](std::string_view, std::string) {});
  auto key = cache.shared_device_key();
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }
  const std::string thumbprint = pallacor::dpop::jwk_thumbprint(pallacor::dpop::dpop_jwk_text((*key)->public_key()));
  std::printf("%s %s\n", thumbprint.c_str(),
              std::string(device_key::key_protection_name((*key)->protection())).c_str());
  return 0;
}
