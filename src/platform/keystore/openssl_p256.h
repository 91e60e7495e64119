// OpenSSL pieces shared by the key providers that keep their keys as OpenSSL
// objects (the key file and the fake): the error of the last failed call, a
// fresh P-256 key, its public blob and an ECDSA signature of a digest.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "platform/keystore/key_storage.h"

namespace pallacor::platform::keystore {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The earliest error on OpenSSL's error queue (which it then clears), or
// `fallback` when the queue is empty.
SystemError openssl_error(std::string_view fallback);

Expected<PkeyPtr, SystemError> generate_p256_key();

// True when the key is an EC key on P-256.
bool is_p256_key(EVP_PKEY* key);

Expected<std::vector<std::uint8_t>, SystemError> p256_public_blob(EVP_PKEY* key);

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A context ready to sign digests with the key, for one thread at a time;
// kept between signatures it saves looking up the algorithm each time.
Expected<PkeyCtxPtr, SystemError> p256_sign_context(EVP_PKEY* key);

// Signs a SHA-256 digest; the result is r then s.
Expected<std::vector<std::uint8_t>, SystemError> p256_sign_digest(EVP_PKEY_CTX* sign_context, const Digest256& digest);

}  // namespace pallacor::platform::keystore
