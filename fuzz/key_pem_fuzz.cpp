// The software device key's PEM text (from the user's keyring or key file):
// nothing may crash, and a key taken is a P-256 key that writes out and
// reads back as the same key.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/keystore/linux/file_key_provider.h"

using namespace pallacor::platform::keystore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto key = linux_store::key_from_pem(text);
  if (!key) return 0;
  if (!is_p256_key(key->get())) __builtin_trap();
  const auto blob = p256_public_blob(key->get());
  if (!blob) __builtin_trap();

  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || PEM_write_bio_PrivateKey(bio, key->get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) __builtin_trap();
  char* pem = nullptr;
  const long length = BIO_get_mem_data(bio, &pem);
  auto again = linux_store::key_from_pem(std::string(pem, static_cast<std::size_t>(length)));
  BIO_free(bio);
  if (!again) __builtin_trap();
  const auto blob_again = p256_public_blob(again->get());
  if (!blob_again || *blob_again != *blob) __builtin_trap();
  return 0;
}
