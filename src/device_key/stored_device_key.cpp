#include "device_key/stored_device_key.h"

#include <cstdio>
#include <cstring>

#include "lib/log.h"
#include "util/digest.h"

namespace pallacor::device_key {

namespace ks = platform::keystore;

namespace {

constexpr std::string_view kLogTarget = "zelvo_gateway_lib::device_key::ncrypt";

std::uint32_t read_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

KeyOpenError failure(std::string text) { return KeyOpenError{false, std::move(text)}; }

// The public key out of its exported blob, with the checks that keep a key
// of another kind from being taken for the device key.
Expected<PublicKey> public_key_from_blob(const std::vector<std::uint8_t>& blob) {
  if (blob.size() != ks::kEccP256PublicBlobBytes) {
    return unexpected("public key blob has " + std::to_string(blob.size()) + " bytes");
  }
  const std::uint32_t magic = read_le32(blob.data());
  const std::uint32_t coordinate_bytes = read_le32(blob.data() + 4);
  if (magic != ks::kEccP256PublicMagic || coordinate_bytes != 32) {
    char text[96];
    std::snprintf(text, sizeof text, "not a P-256 public key (magic 0x%x, %u bytes)", magic, coordinate_bytes);
    return unexpected(std::string(text));
  }
  PublicKey key{};
  std::memcpy(key.data(), blob.data() + 8, key.size());
  return key;
}

}  // namespace

StoredDeviceKey::StoredDeviceKey(std::unique_ptr<ks::KeyStorageProvider> provider, std::unique_ptr<ks::StoredKey> key,
                                 const PublicKey& public_key, KeyProtection protection)
    : key_(std::move(key)), provider_(std::move(provider)), public_key_(public_key), protection_(protection) {}

// The key is released before the provider it came from.
StoredDeviceKey::~StoredDeviceKey() {
  key_.reset();
  provider_.reset();
}

Expected<Signature> StoredDeviceKey::sign(std::span<const std::uint8_t> message) {
  const util::Sha256Digest digest = util::sha256(message);
  std::lock_guard lock(mu_);
  if (!key_) return unexpected("sign: " + ks::SystemError{"the key was deleted", ks::kInvalidHandle}.text());
  auto raw = key_->sign_digest(digest);
  if (!raw) return unexpected("sign: " + raw.error().text());
  if (raw->size() != 64) return unexpected("signature has " + std::to_string(raw->size()) + " bytes");
  Signature signature{};
  std::memcpy(signature.data(), raw->data(), signature.size());
  return signature;
}

Expected<void> StoredDeviceKey::delete_key() {
  std::lock_guard lock(mu_);
  if (!key_) return {};
  auto deleted = key_->destroy();
  if (!deleted) return unexpected("delete key: " + deleted.error().text());
  key_.reset();
  return {};
}

Expected<std::unique_ptr<DeviceKey>, KeyOpenError> open_stored_device_key(ks::KeyStorage& storage,
                                                                          ks::ProviderKind provider_kind,
                                                                          std::string_view key_name, bool create) {
  auto provider = storage.open_provider(provider_kind);
  if (!provider) {
    if (!create) return unexpected(KeyOpenError{true, {}});
    return unexpected(failure("open provider: " + provider.error().text()));
  }
  std::unique_ptr<ks::StoredKey> key;
  if (create) {
    auto created = (*provider)->create_key(key_name);
    if (!created) return unexpected(failure("create key: " + created.error().text()));
    key = std::move(*created);
    if (auto finalized = key->finalize(); !finalized) {
      return unexpected(failure("finalize key: " + finalized.error().text()));
    }
  } else {
    auto opened = (*provider)->open_key(key_name);
    if (!opened) {
      if (opened.error().code == ks::kKeyNotFound) return unexpected(KeyOpenError{true, {}});
      return unexpected(failure("open key: " + opened.error().text()));
    }
    key = std::move(*opened);
  }
  auto blob = key->export_public_blob();
  if (!blob) return unexpected(failure("export public key: " + blob.error().text()));
  auto public_key = public_key_from_blob(*blob);
  if (!public_key) return unexpected(failure(public_key.error()));
  // The provider, not the key, says whether it is hardware.
  auto impl_type = (*provider)->impl_type();
  if (!impl_type) return unexpected(failure("read key type: " + impl_type.error().text()));
  // A plain key file is reported as what it is: the gateway and the
  // interface must not take it for a key the operating system guards.
  const KeyProtection protection = (*impl_type & ks::kImplHardwareFlag)    ? KeyProtection::hardware
                                   : (*impl_type & ks::kImplPlainFileFlag) ? KeyProtection::file
                                                                           : KeyProtection::os_protected;
  log::target(kLogTarget)
      ->info("[device_key] {} device key ({})", create ? "created a new" : "opened the",
             key_protection_name(protection));
  // A key that lives in its file because the keyring failed (locked and its
  // prompt unanswered, or no keyring to put it in) says so.
  if (auto why = (*provider)->weaker_place_reason()) {
    log::target(kLogTarget)->warn("[device_key] the keyring did not take the device key ({}): it is kept in a file", *why);
  }
  return std::unique_ptr<DeviceKey>(
      std::make_unique<StoredDeviceKey>(std::move(*provider), std::move(key), *public_key, protection));
}

}  // namespace pallacor::device_key
