// The installation's identifier on Linux: /etc/machine-id (32 hex digits and
// a line break, written once at installation).
#pragma once

#include <filesystem>

#include "platform/machine_id/machine_guid_source.h"

namespace pallacor::platform::machine_id::linux_id {

// Longer content is refused (kErrorMoreData) rather than cut: a cut value
// would give a different identifier that looks valid.
inline constexpr std::size_t kMaxMachineIdBytes = 126;

class EtcMachineId final : public MachineGuidSource {
 public:
  explicit EtcMachineId(std::filesystem::path path = "/etc/machine-id") : path_(std::move(path)) {}
  Expected<std::string, std::uint32_t> read() override;

 private:
  std::filesystem::path path_;
};

}  // namespace pallacor::platform::machine_id::linux_id
