// The application identifier: a reverse-domain name after which the shell
// names the client's per-user folders (local data, logs, window state).
#pragma once

#include <string_view>

namespace pallacor::lib {

inline constexpr std::string_view kAppIdentifier = "net.pallacor.gateway";

}  // namespace pallacor::lib
