/*
 * Keeps P-256 software keys as PEM text, in the keyring when it accepts them and otherwise in a
 * private file. create_key only generates a key in memory; finalize stores it, and open_key later
 * looks in the keyring and then in the file. The provider and the keys it hands out share one
 * Placement, which finalize and a successful open_key rewrite. destroy, impl_type and
 * weaker_place_reason all go by it.
 */
#include "platform/keystore/linux/file_key_provider.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cerrno>

#include "platform/keystore/linux/private_file.h"
#include "platform/keystore/openssl_p256.h"

namespace pallacor::platform::keystore::linux_store {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Key material in a std::string is wiped before the memory is given back.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

class FileStoredKey final : public StoredKey {
 public:
  FileStoredKey(PkeyPtr key, std::filesystem::path folder, std::string key_name, std::shared_ptr<SecretVault> vault,
                std::shared_ptr<FileKeyProvider::Placement> placement)
      : key_(std::move(key)),
        folder_(std::move(folder)),
        key_name_(std::move(key_name)),
        vault_(std::move(vault)),
        placement_(std::move(placement)) {}

  // Into the keyring when it takes the key, else into the key file.
  Expected<void, SystemError> finalize() override {
    // This BIO uses OpenSSL's secure heap if the process has set one up, and clears its buffer
    // when freed.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return unexpected(openssl_error("key encoding failed"));
    }
    // data points into the BIO's own buffer, so pem is a view that holds only while bio lives.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    const std::string_view pem(data, static_cast<std::size_t>(length));
    placement_->vault_failure.reset();
    if (vault_) {
      auto stored = vault_->store(key_name_, pem);
      if (stored) {
        placement_->in_vault = true;
        return {};
      }
      // No error for the caller yet: the reason is kept for weaker_place_reason and the key goes
      // to the file instead.
      placement_->vault_failure = stored.error().text();
    }
    placement_->in_vault = false;
    return write_private_file(folder_, FileKeyProvider::file_name(key_name_), pem);
  }

  Expected<std::vector<std::uint8_t>, SystemError> export_public_blob() override {
    return p256_public_blob(key_.get());
  }

  // Callers sign one at a time (the device key's lock).
  Expected<std::vector<std::uint8_t>, SystemError> sign_digest(const Digest256& digest) override {
    // The context is made at the first signature and then reused. If making it fails, the member
    // stays null and the next call tries again.
    if (!sign_context_) {
      auto context = p256_sign_context(key_.get());
      if (!context) return unexpected(context.error());
      sign_context_ = std::move(*context);
    }
    return p256_sign_digest(sign_context_.get(), digest);
  }

  Expected<void, SystemError> destroy() override {
    // in_vault becomes true only after a keyring call has succeeded, so vault_ is not null here.
    if (placement_->in_vault) return vault_->remove(key_name_);
    return remove_private_file(folder_ / FileKeyProvider::file_name(key_name_));
  }

 private:
  PkeyPtr key_;
  PkeyCtxPtr sign_context_;
  std::filesystem::path folder_;
  std::string key_name_;
  std::shared_ptr<SecretVault> vault_;
  std::shared_ptr<FileKeyProvider::Placement> placement_;
};

}  // namespace

Expected<PkeyPtr, SystemError> key_from_pem(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
  if (!key) return unexpected(openssl_error("key file not readable"));
  if (!is_p256_key(key.get())) return unexpected(SystemError{"key file holds no P-256 key", 0});
  return key;
}

std::string FileKeyProvider::file_name(std::string_view key_name) { return std::string(key_name) + ".pem"; }

Expected<std::unique_ptr<StoredKey>, SystemError> FileKeyProvider::create_key(std::string_view name) {
  // The name becomes part of a file name, so it is checked first: "../x" gives EINVAL.
  if (!is_safe_key_name(name)) return unexpected(errno_error(EINVAL));
  auto key = generate_p256_key();
  if (!key) return unexpected(key.error());
  return std::unique_ptr<StoredKey>(
      std::make_unique<FileStoredKey>(std::move(*key), folder_, std::string(name), vault_, placement_));
}

Expected<std::unique_ptr<StoredKey>, SystemError> FileKeyProvider::open_key(std::string_view name) {
  if (!is_safe_key_name(name)) return unexpected(errno_error(EINVAL));
  // The keyring first; one that does not answer is passed over for the file
  // (a key made while it was away lives there).
  std::optional<std::string> vault_failure;
  if (vault_) {
    auto held = vault_->load(name);
    if (held && *held) {
      WipedText pem{std::move(**held)};
      auto key = key_from_pem(pem.text);
      // A keyring entry that does not parse ends the search; the file is not tried, as it could
      // hold a different key under the same name.
      if (!key) return unexpected(key.error());
      placement_->in_vault = true;
      placement_->vault_failure.reset();
      return std::unique_ptr<StoredKey>(
          std::make_unique<FileStoredKey>(std::move(*key), folder_, std::string(name), vault_, placement_));
    }
    // A keyring that answers but has no such entry leaves vault_failure unset, since nothing
    // failed.
    if (!held) vault_failure = held.error().text();
  }
  auto bytes = read_private_file(folder_ / file_name(name));
  if (!bytes) {
    // ENOENT, from a missing file or folder, becomes kKeyNotFound. Other errors such as EACCES
    // pass through, so a caller can tell an unreadable key from an absent one.
    if (bytes.error().code == ENOENT) return unexpected(SystemError{"key not found", kKeyNotFound});
    return unexpected(bytes.error());
  }
  WipedText pem{std::move(*bytes)};
  auto key = key_from_pem(pem.text);
  if (!key) return unexpected(key.error());
  // The placement changes only once the key has parsed, so a failed open leaves the previous
  // record alone.
  placement_->in_vault = false;
  placement_->vault_failure = std::move(vault_failure);
  return std::unique_ptr<StoredKey>(
      std::make_unique<FileStoredKey>(std::move(*key), folder_, std::string(name), vault_, placement_));
}

Expected<std::uint32_t, SystemError> FileKeyProvider::impl_type() {
  return placement_->in_vault ? kImplSoftwareFlag : (kImplSoftwareFlag | kImplPlainFileFlag);
}

std::optional<std::string> FileKeyProvider::weaker_place_reason() {
  if (placement_->in_vault) return std::nullopt;
  return placement_->vault_failure;
}

}  // namespace pallacor::platform::keystore::linux_store
