// The identifier that the operating system keeps for this installation, and
// the name of the platform the client runs on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::platform::machine_id {

// Failure codes, as the Windows registry reports them, so a missing or
// oversized identifier reads the same on every platform.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorMoreData = 234;

class MachineGuidSource {
 public:
  virtual ~MachineGuidSource() = default;
  // The identifier's text as stored (not trimmed), or the failure code.
  virtual Expected<std::string, std::uint32_t> read() = 0;
};

// "linux" here; "windows" on Windows.
std::string_view platform_name();

// This computer's identifier source (one per process).
MachineGuidSource& system_machine_guid();

}  // namespace pallacor::platform::machine_id
