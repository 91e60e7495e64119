// The operating system's key storage, seen through the few operations the
// device key needs: open a provider, create (then finalize) or open a named
// key, export its public point, read whether the provider is hardware, sign a
// digest, delete the key. Each platform supplies an implementation; the fake
// one drives every failure path in tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace pallacor::platform::keystore {

// A failure reported by the system: its message and its numeric code.
struct SystemError {
  std::string message;
  std::uint32_t code = 0;

  // "<message> (0xXXXXXXXX)"; only "0xXXXXXXXX" when there is no message.
  std::string text() const;
};

// The SystemError of an errno value, with strerror's message.
SystemError errno_error(int errno_value);

// The code of an open that found no key of that name in the provider.
inline constexpr std::uint32_t kKeyNotFound = 0x80090016;
// The code of a use of a key that is no longer there.
inline constexpr std::uint32_t kInvalidHandle = 0x80090026;

// Bits of a provider's implementation type.
inline constexpr std::uint32_t kImplHardwareFlag = 0x1;
inline constexpr std::uint32_t kImplSoftwareFlag = 0x2;
// With kImplSoftwareFlag: the key is a plain file that only its file mode
// protects (no keyring of the operating system holds it).
inline constexpr std::uint32_t kImplPlainFileFlag = 0x100;

// The exported public key of a P-256 key: the magic "ECS1" and the coordinate
// length 32, each 32-bit little-endian, then X and Y (32 bytes each,
// big-endian): 72 bytes.
inline constexpr std::uint32_t kEccP256PublicMagic = 0x31534345;
inline constexpr std::size_t kEccP256PublicBlobBytes = 72;
std::vector<std::uint8_t> ecc_p256_public_blob(std::span<const std::uint8_t, 32> x,
                                               std::span<const std::uint8_t, 32> y);

using Digest256 = std::array<std::uint8_t, 32>;

// One key in a provider.
class StoredKey {
 public:
  virtual ~StoredKey() = default;
  // Makes a newly created key permanent (replacing one of the same name).
  virtual Expected<void, SystemError> finalize() = 0;
  // The public key in the 72-byte layout above.
  virtual Expected<std::vector<std::uint8_t>, SystemError> export_public_blob() = 0;
  // ECDSA over a SHA-256 digest: r then s, 32 bytes each, big-endian.
  virtual Expected<std::vector<std::uint8_t>, SystemError> sign_digest(const Digest256& digest) = 0;
  // Removes the key from the provider for good.
  virtual Expected<void, SystemError> destroy() = 0;
};

// An open key storage provider.
class KeyStorageProvider {
 public:
  virtual ~KeyStorageProvider() = default;
  // Starts a new P-256 signing key of that name; it exists only after finalize().
  virtual Expected<std::unique_ptr<StoredKey>, SystemError> create_key(std::string_view name) = 0;
  // Opens an existing key; code kKeyNotFound when there is none of that name.
  virtual Expected<std::unique_ptr<StoredKey>, SystemError> open_key(std::string_view name) = 0;
  // Implementation type bits (kImplHardwareFlag, kImplSoftwareFlag).
  virtual Expected<std::uint32_t, SystemError> impl_type() = 0;
  // Why the last key opened or finalised is not where the provider keeps
  // keys best (its keyring refused it or did not answer), if so.
  virtual std::optional<std::string> weaker_place_reason() { return std::nullopt; }
};

// The two providers the device key may live in.
enum class ProviderKind {
  platform,  // the TPM
  software,  // keys protected by the operating system
};
std::string_view provider_kind_name(ProviderKind kind);

// The key storage of this computer.
class KeyStorage {
 public:
  virtual ~KeyStorage() = default;
  virtual Expected<std::unique_ptr<KeyStorageProvider>, SystemError> open_provider(ProviderKind kind) = 0;
};

// What the system reports about its TPM.
struct TpmDeviceReport {
  enum class Status { present, not_found, failed };
  Status status = Status::not_found;
  std::uint32_t version = 0;         // 1 for TPM 1.2, 2 for TPM 2.0
  std::uint32_t interface_type = 0;  // 1 tis, 2 trustzone, 3 hardware, 4 emulator, 5 spb; 0 unknown
  std::uint32_t error_code = 0;      // with Status::failed
};

class TpmDeviceQuery {
 public:
  virtual ~TpmDeviceQuery() = default;
  virtual TpmDeviceReport query() = 0;
  // The platform's description of the TPM's platform, if it has one.
  virtual std::string platform_type() = 0;
};

// This computer's key storage (keys under the application `identifier`'s
// folder) and TPM description: one each per process, made on first use.
KeyStorage& system_key_storage(std::string_view identifier);
TpmDeviceQuery& system_tpm_query();

}  // namespace pallacor::platform::keystore
