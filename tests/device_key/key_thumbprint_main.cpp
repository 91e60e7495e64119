// One start of the client as far as its device key goes: opens (or makes)
// the key through this computer's key storage in the given folder and
// prints its JWK thumbprint and protection, so that a test can compare two
// separate processes.
//   key_thumbprint <key folder> <TPM TCTI> [keyring]
// With "keyring" software keys go to the Secret Service of the session bus
// (as in the client) when it answers.
#include <cstdio>
#include <string>

#include "device_key/device_key_cache.h"
#include "device_key/key_protection.h"
#include "dpop/dpop_proof.h"
#include "platform/keystore/linux/linux_key_storage.h"

int main(int argc, char** argv) {
  namespace device_key = pallacor::device_key;
  namespace ls = pallacor::platform::keystore::linux_store;
  const bool keyring = argc == 4 && std::string(argv[3]) == "keyring";
  if (argc != 3 && !keyring) {
    std::fprintf(stderr, "usage: %s <key folder> <TPM TCTI> [keyring]\n", argv[0]);
    return 2;
  }
  ls::LinuxKeyStorage storage(argv[1], argv[2],
                              keyring ? ls::session_secret_vault("net.pallacor.gateway.test") : nullptr);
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
