// A device key held by one provider of the key storage: opening or creating
// it, reading its public key and protection once, signing and deleting it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device_key/device_key.h"
#include "platform/keystore/key_storage.h"

namespace pallacor::device_key {

class StoredDeviceKey final : public DeviceKey {
 public:
  StoredDeviceKey(std::unique_ptr<platform::keystore::KeyStorageProvider> provider,
                  std::unique_ptr<platform::keystore::StoredKey> key, const PublicKey& public_key,
                  KeyProtection protection);
  ~StoredDeviceKey() override;

  const PublicKey& public_key() const override { return public_key_; }
  Expected<Signature> sign(std::span<const std::uint8_t> message) override;
  using DeviceKey::sign;
  KeyProtection protection() const override { return protection_; }
  Expected<void> delete_key() override;

 private:
  // Signatures of one key are made one after another and never race with
  // its deletion.
  std::mutex mu_;
  std::unique_ptr<platform::keystore::StoredKey> key_;  // empty once deleted
  std::unique_ptr<platform::keystore::KeyStorageProvider> provider_;
  const PublicKey public_key_;
  const KeyProtection protection_;
};

// Why a key could not be had from a provider: there is none of that name
// (only when opening), or the error text.
struct KeyOpenError {
  bool not_found = false;
  std::string text;
};

// Opens the named key in one provider, or creates it there (replacing a key
// of the same name).
Expected<std::unique_ptr<DeviceKey>, KeyOpenError> open_stored_device_key(platform::keystore::KeyStorage& storage,
                                                                          platform::keystore::ProviderKind provider,
                                                                          std::string_view key_name, bool create);

}  // namespace pallacor::device_key
