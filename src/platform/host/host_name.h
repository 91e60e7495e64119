// The computer's name as the client shows it to the gateway.
#pragma once

#include <string>

namespace pallacor::platform::host {

// The host's name, or "unknown" when the system gives none or it is not
// valid UTF-8. Never fails.
std::string host_name();

}  // namespace pallacor::platform::host
