/*
 * Stateless helpers for key storage code: they turn system failures into values and text, lay out
 * a P-256 public point as bytes and name a provider kind.
 */
#include "platform/keystore/key_storage.h"

#include <cstdio>
#include <cstring>

namespace pallacor::platform::keystore {

std::string SystemError::text() const {
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08X", code);
  if (message.empty()) return code_text;
  return message + " (" + code_text + ")";
}

SystemError errno_error(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be in buffer.
  const char* message = strerror_r(errno_value, buffer, sizeof buffer);
  // The text is copied into the std::string here, before buffer goes out of scope.
  return SystemError{message, static_cast<std::uint32_t>(errno_value)};
}

std::vector<std::uint8_t> ecc_p256_public_blob(std::span<const std::uint8_t, 32> x,
                                               std::span<const std::uint8_t, 32> y) {
  std::vector<std::uint8_t> blob;
  blob.reserve(kEccP256PublicBlobBytes);
  auto put_le32 = [&blob](std::uint32_t v) {
    // Shifting gives little-endian order on any host: the length 32 is stored as the hex bytes 20
    // 00 00 00. The whole blob is 4 + 4 + 32 + 32 = 72 bytes.
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put_le32(kEccP256PublicMagic);
  put_le32(32);
  blob.insert(blob.end(), x.begin(), x.end());
  blob.insert(blob.end(), y.begin(), y.end());
  return blob;
}

std::string_view provider_kind_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::platform:
      return "platform";
    case ProviderKind::software:
      return "software";
  }
  return "unknown";
}

}  // namespace pallacor::platform::keystore
