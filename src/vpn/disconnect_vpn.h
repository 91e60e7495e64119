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
// `request_disconnect` on the locked manager, waits on the manager's timer
// clock for the service to report "disconnected", releases the service
// lease and only then ends the VPN flow disconnected; then the "preflight"
// screen with the error cleared. A refused or unanswered disconnect shows
// "preflight" with "vpn.disconnect_failed[: detail]" and is returned; the
// tunnel, its flow and its lease stay as the service keeps them. A service
// that accepted but is still not down after 30 s gets its lease back all
// the same, and the manager and the flow end in the error returned
// ("vpn.disconnect_failed: service still in state '<state>'", see
// `finish_disconnect`), shown on "preflight". A connect that overtook the
// wait ends it quietly, leaving lease, flow and screen to that connect.
boost::asio::awaitable<Expected<void>> disconnect_vpn(std::shared_ptr<lib::AppHandle> app,
                                                      std::shared_ptr<SharedVpnManager> shared);

// Shows the sign-in screen (user null) when the session has ended, else the
// preflight screen, with `error`; returns `error`.
std::string report_connect_failure(lib::AppHandle& app, std::string error, bool session_ended);

}  // namespace pallacor::vpn
