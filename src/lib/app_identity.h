// The application identifier and package version. The identifier: a reverse-domain name after which the shell
// names the client's per-user folders (local data, logs, window state).
#pragma once

#include <string_view>

#include "version/version.h"

namespace pallacor::lib {

inline constexpr std::string_view kAppIdentifier = "net.pallacor.gateway";

// The package version, in the dotted form of three numbers (set once, as
// the project version in CMakeLists.txt).
inline constexpr std::string_view kPackageVersion = kVersion;

}  // namespace pallacor::lib
