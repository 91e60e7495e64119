/*
 * Plays a key store in memory, with a script per slot that decides which calls fail and counters
 * that record calls. open_provider() gives a provider, which creates or opens keys by name; a
 * created key enters the slot's map only through finalize(). Providers and keys share one mutex
 * but hold the slot by plain pointer, so the slot must outlive them.
 */
#include "platform/keystore/fake/fake_key_storage.h"

namespace pallacor::platform::keystore::fake {

namespace {

// Moves ownership into a shared pointer, so the map and several open handles can hold one key.
// Null when generation fails.
std::shared_ptr<EVP_PKEY> fresh_key() {
  auto key = generate_p256_key();
  if (!key) return nullptr;
  return std::shared_ptr<EVP_PKEY>(key->release(), EVP_PKEY_free);
}

class FakeStoredKey final : public StoredKey {
 public:
  FakeStoredKey(std::shared_ptr<std::mutex> mu, FakeKeyStorage::Slot* slot, std::string name,
                std::shared_ptr<EVP_PKEY> key)
      : mu_(std::move(mu)), slot_(slot), name_(std::move(name)), key_(std::move(key)) {}

  // Replaces a key already stored under the name. The attempt is counted even when a scripted
  // error ends it.
  Expected<void, SystemError> finalize() override {
    std::lock_guard lock(*mu_);
    ++slot_->counts.finalizes;
    if (slot_->script.finalize_error) return unexpected(*slot_->script.finalize_error);
    slot_->keys[name_] = key_;
    return {};
  }

  Expected<std::vector<std::uint8_t>, SystemError> export_public_blob() override {
    std::lock_guard lock(*mu_);
    // A scripted error wins over a scripted blob, and that over the key's real one.
    if (slot_->script.export_error) return unexpected(*slot_->script.export_error);
    if (slot_->script.export_blob) return *slot_->script.export_blob;
    return p256_public_blob(key_.get());
  }

  Expected<std::vector<std::uint8_t>, SystemError> sign_digest(const Digest256& digest) override {
    std::optional<std::size_t> length;
    std::function<void()> while_signing;
    {
      std::lock_guard lock(*mu_);
      if (slot_->script.sign_error) return unexpected(*slot_->script.sign_error);
      length = slot_->script.signature_bytes;
      while_signing = slot_->script.while_signing;
    }
    // Called without the lock, from a copy taken under it: the mutex is not recursive, so a hook
    // that calls has_key() or destroy() would otherwise deadlock.
    if (while_signing) while_signing();
    auto context = p256_sign_context(key_.get());
    if (!context) return unexpected(context.error());
    auto signature = p256_sign_digest(context->get(), digest);
    // A shorter length cuts the end off, a longer one appends zero bytes.
    if (signature && length) signature->resize(*length);
    return signature;
  }

  Expected<void, SystemError> destroy() override {
    std::lock_guard lock(*mu_);
    ++slot_->counts.destroys;
    if (slot_->script.destroy_error) return unexpected(*slot_->script.destroy_error);
    // Removes only the map entry; this handle and others already open keep their key.
    slot_->keys.erase(name_);
    return {};
  }

 private:
  std::shared_ptr<std::mutex> mu_;
  FakeKeyStorage::Slot* slot_;
  std::string name_;
  std::shared_ptr<EVP_PKEY> key_;
};

class FakeProvider final : public KeyStorageProvider {
 public:
  FakeProvider(std::shared_ptr<std::mutex> mu, FakeKeyStorage::Slot* slot) : mu_(std::move(mu)), slot_(slot) {}

  Expected<std::unique_ptr<StoredKey>, SystemError> create_key(std::string_view name) override {
    std::lock_guard lock(*mu_);
    ++slot_->counts.creates;
    if (slot_->script.create_error) return unexpected(*slot_->script.create_error);
    // Not in the map yet, so open_key() does not find it before finalize(). A name already in use
    // is not refused here.
    return std::unique_ptr<StoredKey>(std::make_unique<FakeStoredKey>(mu_, slot_, std::string(name), fresh_key()));
  }

  Expected<std::unique_ptr<StoredKey>, SystemError> open_key(std::string_view name) override {
    std::lock_guard lock(*mu_);
    ++slot_->counts.opens;
    auto it = slot_->keys.find(std::string(name));
    // Checked before the scripted error, so open_error shows up only for a name that is stored.
    if (it == slot_->keys.end()) return unexpected(SystemError{"Keyset does not exist", kKeyNotFound});
    if (slot_->script.open_error) return unexpected(*slot_->script.open_error);
    return std::unique_ptr<StoredKey>(std::make_unique<FakeStoredKey>(mu_, slot_, it->first, it->second));
  }

  Expected<std::uint32_t, SystemError> impl_type() override {
    std::lock_guard lock(*mu_);
    if (slot_->script.impl_type_error) return unexpected(*slot_->script.impl_type_error);
    return slot_->script.impl_type;
  }

 private:
  std::shared_ptr<std::mutex> mu_;
  FakeKeyStorage::Slot* slot_;
};

}  // namespace

// Sets the hardware flag on the platform slot alone; a test can still overwrite it in the script.
FakeKeyStorage::FakeKeyStorage() { platform_.script.impl_type = kImplHardwareFlag; }

Expected<std::unique_ptr<KeyStorageProvider>, SystemError> FakeKeyStorage::open_provider(ProviderKind kind) {
  std::lock_guard lock(*mu_);
  Slot& s = slot(kind);
  ++s.counts.provider_opens;
  if (s.script.open_provider_error) return unexpected(*s.script.open_provider_error);
  // The provider gets the slot's address, not a copy, so it reads the script as it stands at each
  // call.
  return std::unique_ptr<KeyStorageProvider>(std::make_unique<FakeProvider>(mu_, &s));
}

ProviderCounts FakeKeyStorage::counts(ProviderKind kind) {
  std::lock_guard lock(*mu_);
  return slot(kind).counts;
}

bool FakeKeyStorage::has_key(ProviderKind kind, const std::string& name) {
  std::lock_guard lock(*mu_);
  return slot(kind).keys.contains(name);
}

void FakeKeyStorage::add_key(ProviderKind kind, const std::string& name) {
  std::lock_guard lock(*mu_);
  // Stores the key directly, so no create or finalize is counted and no scripted error applies.
  slot(kind).keys[name] = fresh_key();
}

}  // namespace pallacor::platform::keystore::fake
