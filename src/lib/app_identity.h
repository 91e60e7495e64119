// The application identifier and package version. The identifier: a reverse-domain name after which the shell
// names the client's per-user folders (local data, logs, window state).
#pragma once

#include <string_view>

namespace pallacor::lib {

inline constexpr std::string_view kAppIdentifier = "net.pallacor.gateway";

// The package version, in the dotted form of three numbers.
inline constexpr std::string_view kPackageVersion = "0.0.19";

}  // namespace pallacor::lib
