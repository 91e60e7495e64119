// A key storage in memory whose every step can be made to fail: the two
// providers keep real P-256 keys (so signatures verify), and a script per
// provider says which call fails and with what system error.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keystore/key_storage.h"
#include "platform/keystore/openssl_p256.h"

namespace pallacor::platform::keystore::fake {

struct ProviderScript {
  std::optional<SystemError> open_provider_error;
  std::optional<SystemError> create_error;
  std::optional<SystemError> finalize_error;
  std::optional<SystemError> open_error;  // for a key that exists
  std::optional<SystemError> export_error;
  std::optional<std::vector<std::uint8_t>> export_blob;  // replaces the real public blob
  std::optional<SystemError> impl_type_error;
  std::optional<SystemError> sign_error;
  std::optional<std::size_t> signature_bytes;  // cuts or pads the real signature
  // Runs inside every signature, outside the storage's lock: the time a
  // TPM takes (a delay, or a gate the test opens).
  std::function<void()> while_signing;
  std::optional<SystemError> destroy_error;
  std::uint32_t impl_type = kImplSoftwareFlag;
};

struct ProviderCounts {
  int provider_opens = 0;
  int creates = 0;
  int finalizes = 0;
  int opens = 0;
  int destroys = 0;
};

class FakeKeyStorage final : public KeyStorage {
 public:
  // By default the platform provider reports the hardware flag.
  FakeKeyStorage();

  Expected<std::unique_ptr<KeyStorageProvider>, SystemError> open_provider(ProviderKind kind) override;

  // Scripts may be changed between calls, never during one.
  ProviderScript& script(ProviderKind kind) { return slot(kind).script; }
  ProviderCounts counts(ProviderKind kind);
  bool has_key(ProviderKind kind, const std::string& name);
  // Puts a fresh key of that name in the provider, as an earlier run would have.
  void add_key(ProviderKind kind, const std::string& name);

  struct Slot {
    ProviderScript script;
    ProviderCounts counts;
    std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
  };

 private:
  Slot& slot(ProviderKind kind) { return kind == ProviderKind::platform ? platform_ : software_; }

  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  Slot platform_;
  Slot software_;
};

// A TPM description chosen by the test.
class FakeTpmQuery final : public TpmDeviceQuery {
 public:
  explicit FakeTpmQuery(TpmDeviceReport report = {}, std::string platform = {})
      : report_(report), platform_(std::move(platform)) {}
  TpmDeviceReport query() override { return report_; }
  std::string platform_type() override { return platform_; }

 private:
  TpmDeviceReport report_;
  std::string platform_;
};

}  // namespace pallacor::platform::keystore::fake
