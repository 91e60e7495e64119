// The VPN disconnect as the user (and the sign-out) asks for it: the
// interface told, the manager disconnected, the service waited for, the
// lease given back; and the reporter of a connect that failed at a token
// refresh.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "lib/app_handle.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::vpn {

// Logs "[vpn] Disconnecting", shows the "disconnecting" screen, runs
// `request_disconnect` on the locked manager, waits (up to 5 s on the
// manager's timer clock) for the service to report "disconnected" and
// releases the service lease; then the "preflight" screen with the error
// cleared. A refused disconnect shows "preflight" with the error and is
// returned; then nothing is waited for or released.
boost::asio::awaitable<Expected<void>> disconnect_vpn(std::shared_ptr<lib::AppHandle> app,
                                                      std::shared_ptr<SharedVpnManager> shared);

// Shows the sign-in screen (user null) when the session has ended, else the
// preflight screen, with `error`; returns `error`.
std::string report_connect_failure(lib::AppHandle& app, std::string error, bool session_ended);

}  // namespace pallacor::vpn
