/*
 * Computes SHA-256 and HMAC-SHA-256 through OpenSSL, turning its failures into exceptions. The
 * Sha256 class hashes input that arrives in pieces: construct, update in order, then finish. The
 * free functions take the whole input at once.
 */
#include "util/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace pallacor::util {
namespace {

// These calls fail only when OpenSSL cannot allocate; that is treated like
// any other allocation failure.
void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(what);
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  // If this or the next line throws, ctx_ is already constructed, so Ctx's destructor still frees
  // the context.
  if (ctx_->md == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr), "SHA-256 init failed");
}

// Defined here because destroying ctx_ needs the complete Ctx type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  check(EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()), "SHA-256 update failed");
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  check(EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()), "SHA-256 update failed");
}

// Ends the hash: the context takes no further update or finish without a new init, which this
// class does only in its constructor.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_->md, out.data(), &len), "SHA-256 final failed");
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr), "SHA-256 failed");
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  Sha256Digest out{};
  unsigned int len = 0;
  const auto* result = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
  // HMAC reports failure with a null pointer instead of a status of 1, so check() does not fit
  // here.
  if (result == nullptr) throw std::runtime_error("HMAC-SHA-256 failed");
  return out;
}

}  // namespace pallacor::util
